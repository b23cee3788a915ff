// Reading a result: plain accessors that check their handle and index.
#include "library.h"

extern "C" {

// Ends the life of every string the accessors gave out, and of an output the result owns. A lent
// output is only pointed to, so the caller's buffer is not freed here.
void rcdrop_result_free(rcdrop_result* result) { delete result; }

// No result reads as RCDROP_COPY_FAILED, the status a new rcdrop_result starts with, so it can't
// pass for a cleaned workbook.
rcdrop_status rcdrop_result_status(const rcdrop_result* result) {
  return result != nullptr ? result->status : RCDROP_COPY_FAILED;
}

const unsigned char* rcdrop_result_output(const rcdrop_result* result, size_t* size) {
  const bool some = result != nullptr && result->has_output;
  // Takes two cases together: no output gives NULL and size 0, an output in the caller's buffer
  // gives that buffer and lent_size. has_output decides first, so a lent pointer without an output
  // is not handed out.
  if (!some || result->lent_output != nullptr) {
    if (size != nullptr) *size = some ? result->lent_size : 0;
    return some ? result->lent_output : nullptr;
  }
  // From here the output exists and lies in the result's own vector.
  if (size != nullptr) *size = result->output.size();
  // An empty vector has no data(): a committed document always has bytes,
  // but the pointer must not be null where the output exists.
  static const unsigned char none = 0;
  // none is static so that its address outlives the call; the size given beside it is 0, so nobody
  // should read it.
  return result->output.empty() ? &none : result->output.data();
}

size_t rcdrop_result_message_count(const rcdrop_result* result) {
  return result != nullptr ? result->messages.size() : 0;
}

// The pointer is into the result's own string and holds until the result is freed or its messages
// change. An index equal to the count is already past the end.
const char* rcdrop_result_message(const rcdrop_result* result, size_t index) {
  if (result == nullptr || index >= result->messages.size()) return nullptr;
  return result->messages[index].c_str();
}

// The table is settled before anything is written, so a refused call leaves flags as they were. On
// success all 256 bytes are written, and the caller must have room for them.
rcdrop_error rcdrop_result_types(const rcdrop_result* result, rcdrop_table table,
                                 unsigned char flags[256]) {
  if (result == nullptr || flags == nullptr) return RCDROP_E_ARGUMENT;
  // Stays null when table is none of the three values, which a C caller can pass; the check after
  // the switch turns that into an error.
  const rcdrop::type_table* from = nullptr;
  switch (table) {
    case RCDROP_SEEN:
      from = &result->seen;
      break;
    case RCDROP_TARGET:
      from = &result->target;
      break;
    case RCDROP_DELETED:
      from = &result->deleted;
      break;
  }
  if (from == nullptr) return RCDROP_E_ARGUMENT;
  for (int t = 0; t < 256; ++t) flags[t] = from->flags[t] ? 1 : 0;
  return RCDROP_OK;
}

// A null result counts as 0, so a loop up to the count asks for no name.
size_t rcdrop_result_not_transferred_count(const rcdrop_result* result) {
  return result != nullptr ? result->not_transferred.size() : 0;
}

const char* rcdrop_result_not_transferred(const rcdrop_result* result, size_t index) {
  if (result == nullptr || index >= result->not_transferred.size()) return nullptr;
  return result->not_transferred[index].c_str();
}

size_t rcdrop_result_left_out_count(const rcdrop_result* result) {
  return result != nullptr ? result->left_out.size() : 0;
}

// Follows the same rule as the other lists: NULL for a null result or an index past the last,
// otherwise a string the result owns.
const char* rcdrop_result_left_out(const rcdrop_result* result, size_t index) {
  if (result == nullptr || index >= result->left_out.size()) return nullptr;
  return result->left_out[index].c_str();
}

uint64_t rcdrop_result_bytes_in(const rcdrop_result* result) {
  return result != nullptr ? result->bytes_in : 0;
}

uint64_t rcdrop_result_bytes_out(const rcdrop_result* result) {
  return result != nullptr ? result->bytes_out : 0;
}

// NULL comes back only for a null result; a report with nothing in it is an empty string, so a
// caller can print what a real result gives without a check.
const char* rcdrop_result_report(const rcdrop_result* result) {
  return result != nullptr ? result->report.c_str() : nullptr;
}

const char* rcdrop_result_json(const rcdrop_result* result) {
  return result != nullptr ? result->json.c_str() : nullptr;
}

}  // extern "C"

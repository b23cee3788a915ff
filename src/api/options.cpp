// The library's version, its texts for errors and statuses, and the options
// handle. Every entry point checks its pointers and throws nothing.
#include <algorithm>
#include <cstring>
#include <new>

#include "batch/element_names.h"
#include "library.h"
#include "run/target_list.h"
#include "run/workbook_text.h"
#include "utf16.h"

#ifndef RCDROP_LIBRARY_VERSION
#error "RCDROP_LIBRARY_VERSION must be the project's version (CMake's PROJECT_VERSION)"
#endif

using namespace rcdrop;

extern "C" {

const char* rcdrop_version(void) { return RCDROP_LIBRARY_VERSION; }

// Digits gather into the part at hand and each dot moves to the next, so "1.2.3" gives 1 * 10000 +
// 2 * 100 + 3 = 10203. A part the text lacks stays 0. Minor and patch must stay below 100, or two
// versions could share a number.
unsigned rcdrop_version_number(void) {
  unsigned parts[3] = {0, 0, 0};
  int at = 0;
  // The bound on at ends the loop at a third dot, before a digit could be written past parts[2].
  for (const char* c = RCDROP_LIBRARY_VERSION; *c != 0 && at < 3; ++c) {
    if (*c == '.') {
      ++at;
    } else if (*c >= '0' && *c <= '9') {
      parts[at] = parts[at] * 10 + static_cast<unsigned>(*c - '0');
    }
  }
  return parts[0] * 10000 + parts[1] * 100 + parts[2];
}

const char* rcdrop_error_text(rcdrop_error error) {
  switch (error) {
    case RCDROP_OK:
      return "no error";
    case RCDROP_E_ARGUMENT:
      return "invalid argument";
    case RCDROP_E_NO_MEMORY:
      return "out of memory";
    case RCDROP_E_LIST_FILE:
      return "ini file not found.";
  }
  // The switch has no default: a C caller may pass a number outside the enum, which comes here and
  // still gets a text.
  return "unknown error";
}

const char* rcdrop_status_name(rcdrop_status status) {
  // As unsigned, a negative value becomes a huge one, so the single comparison below refuses both
  // ends. The cast to run::workbook_status goes by number: the two enums must keep the same order.
  const auto value = static_cast<unsigned>(status);
  if (value > static_cast<unsigned>(RCDROP_CREATE_ERROR)) return nullptr;
  return run::status_name(static_cast<run::workbook_status>(value));
}

rcdrop_error rcdrop_options_new(rcdrop_options** options) {
  if (options == nullptr) return RCDROP_E_ARGUMENT;
  *options = new (std::nothrow) rcdrop_options();
  return *options != nullptr ? RCDROP_OK : RCDROP_E_NO_MEMORY;
}

void rcdrop_options_free(rcdrop_options* options) { delete options; }

rcdrop_error rcdrop_options_set_list_text(rcdrop_options* options, const char* text,
                                          size_t length) {
  // A null text is accepted only with length 0, which stands for an empty list.
  if (options == nullptr || (text == nullptr && length != 0)) return RCDROP_E_ARGUMENT;
  run::parse_target_list(text, length, options->list);
  return RCDROP_OK;
}

rcdrop_error rcdrop_options_set_list_file(rcdrop_options* options, const char* path) {
  if (options == nullptr || path == nullptr) return RCDROP_E_ARGUMENT;
  // Read into a table of its own: a list that cannot be read changes nothing.
  type_table list;
  if (!run::load_target_list(list, files::default_env(), path)) return RCDROP_E_LIST_FILE;
  options->list = list;
  return RCDROP_OK;
}

rcdrop_error rcdrop_options_add_type(rcdrop_options* options, unsigned type) {
  // Checked before the cast to eight bits: 256 would otherwise turn into 0 and put another type on
  // the list.
  if (options == nullptr || type > 255) return RCDROP_E_ARGUMENT;
  options->list.set(static_cast<std::uint8_t>(type));
  return RCDROP_OK;
}

rcdrop_error rcdrop_options_set_delete_all(rcdrop_options* options, int delete_all) {
  if (options == nullptr) return RCDROP_E_ARGUMENT;
  options->delete_all = delete_all != 0;
  return RCDROP_OK;
}

rcdrop_error rcdrop_options_add_leave_out(rcdrop_options* options, const char* name_utf8) {
  if (options == nullptr || name_utf8 == nullptr) return RCDROP_E_ARGUMENT;
  // Converting and storing the name both allocate, so the two stand inside the try. The name is
  // measured by strlen and must end in NUL; one that does not convert, or is empty, is refused
  // before leave_out is touched.
  try {
    std::u16string name;
    if (!utf16_of_utf8(name_utf8, std::strlen(name_utf8), name) || name.empty()) {
      return RCDROP_E_ARGUMENT;
    }
    // Each name once, as rcdrop-batch keeps them: a name given twice is one.
    batch::add_element_name(options->leave_out, name);
    return RCDROP_OK;
  } catch (const std::bad_alloc&) {
    return RCDROP_E_NO_MEMORY;  // push_back changed nothing
  }
}

// Only a flag is kept, where the batch's command line adds the property streams to its list of
// names. It can thus be switched off again without disturbing names given through
// rcdrop_options_add_leave_out.
rcdrop_error rcdrop_options_set_drop_properties(rcdrop_options* options, int drop_properties) {
  if (options == nullptr) return RCDROP_E_ARGUMENT;
  options->drop_properties = drop_properties != 0;
  return RCDROP_OK;
}

rcdrop_error rcdrop_options_set_keep_partial(rcdrop_options* options, int keep_partial) {
  if (options == nullptr) return RCDROP_E_ARGUMENT;
  options->keep_partial = keep_partial != 0;
  return RCDROP_OK;
}

}  // extern "C"

// The text of one workbook's result, made once for every printer: the
// message lines that come before the report's tables (rcdrop prints them,
// the batch's JSON lists them), the report itself, and the status the batch
// and the library name it by.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "run/clean_workbook.h"
#include "run/text_sink.h"

namespace rcdrop::run {

// What a workbook came to, as the batch's JSON and the library name it.
// The last two are the batch's own: a workbook it did not clean at all.
enum class workbook_status : unsigned char {
  cleaned,
  copy_failed,        // the copy stopped early ("read biff error.")
  not_found,          // "not found:"
  open_error,         // "open error:"
  open_stream_error,  // "open stream error:"
  create_error,       // "create output_file error." or "create stream error."
  output_taken,       // another workbook of the batch is bound for the output, or is it
  stopped,            // not started: the batch was asked to stop
};
constexpr std::size_t workbook_status_count = 8;

// The status's name in the JSON lines ("copy_failed").
const char* status_name(workbook_status status);

// The status of a workbook that went through clean_workbook.
workbook_status workbook_status_of(const workbook_result& result);

// The lines before the report's tables, each without its line end, in the
// order rcdrop prints them: the message that ended the run early alone;
// otherwise what the copy has to say, a line for each element not handed
// over, and "read biff error." for a copy that was no clean one. Names in
// them are shown as the text shows them (printable_text): the JSON lists
// these lines, and keeps the names exactly in keys of their own.
std::vector<std::string> workbook_messages(const workbook_job& job, const workbook_result& result);

// The same lines one at a time, none kept after it is handed over: a result
// of many elements costs no more than one line's text at once.
using message_visitor = void (*)(void* context, const std::string& line);
void for_each_message(const workbook_job& job, const workbook_result& result, message_visitor visit,
                      void* context);

// The text of a result, as rcdrop prints it: its message lines, then the
// report's tables unless the run ended before the copy.
void write_run_text(const workbook_job& job, const workbook_result& result, text_sink& out);

}  // namespace rcdrop::run

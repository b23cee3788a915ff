#include "run/workbook_text.h"

#include "run/messages.h"
#include "run/report.h"

namespace rcdrop::run {

namespace {

const char* const status_names[workbook_status_count] = {
    "cleaned",           "copy_failed",  "not_found",    "open_error",
    "open_stream_error", "create_error", "output_taken", "stopped"};

// The status a message that ends the run early stands for. No default: a
// new message must be given its status here.
workbook_status status_of_message(run_message message) {
  switch (message) {
    case run_message::not_found:
      return workbook_status::not_found;
    case run_message::open_error:
      return workbook_status::open_error;
    case run_message::open_stream_error:
      return workbook_status::open_stream_error;
    case run_message::create_output_error:
    case run_message::create_stream_error:
      return workbook_status::create_error;
    case run_message::none:
    case run_message::usage:
    case run_message::invalid_path:
    case run_message::list_file_not_found:
      // Not a workbook's: these end a run before any workbook is taken.
      break;
  }
  return workbook_status::copy_failed;
}

}  // namespace

const char* status_name(workbook_status status) {
  return status_names[static_cast<std::size_t>(status)];
}

workbook_status workbook_status_of(const workbook_result& result) {
  if (result.ended != run_message::none) return status_of_message(result.ended);
  return result.clean_end && result.output_in_place ? workbook_status::cleaned
                                                    : workbook_status::copy_failed;
}

std::vector<std::string> workbook_messages(const workbook_job& job, const workbook_result& result) {
  std::vector<std::string> lines;
  if (result.ended != run_message::none) {
    lines.push_back(message_line(result.ended, job.typed_input));
    return lines;
  }
  // The copy's own lines come first, even from a copy that was abandoned;
  // then the elements that could not be handed over.
  append_copy_messages(lines, result.copy);
  for (const std::u16string& name : result.not_transferred) {
    lines.push_back(transfer_error_line(name));
  }
  if (!result.clean_end) lines.emplace_back(copy_not_clean_line);
  return lines;
}

void write_run_text(const workbook_job& job, const workbook_result& result, text_sink& out) {
  for (const std::string& line : workbook_messages(job, result)) {
    out.print("%s\n", line.c_str());
  }
  if (result.ended != run_message::none) return;
  print_report(out, job.delete_all, result.copy.seen_types, job.targets, result.copy.deleted_types);
  if (job.leave_out != nullptr) print_left_out(out, result.left_out);
}

}  // namespace rcdrop::run

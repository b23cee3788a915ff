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

void for_each_message(const workbook_job& job, const workbook_result& result, message_visitor visit,
                      void* context) {
  if (result.ended != run_message::none) {
    visit(context, message_line(result.ended, job.typed_input));
    return;
  }
  // The copy's own lines come first, even from a copy that was abandoned;
  // then the elements that could not be handed over.
  std::vector<std::string> copy_lines;
  append_copy_messages(copy_lines, result.copy);
  for (const std::string& line : copy_lines) visit(context, line);
  for (const std::u16string& name : result.not_transferred) {
    visit(context, transfer_error_line(name));
  }
  if (!result.clean_end) visit(context, copy_not_clean_line);
}

std::vector<std::string> workbook_messages(const workbook_job& job, const workbook_result& result) {
  std::vector<std::string> lines;
  for_each_message(
      job, result,
      [](void* context, const std::string& line) {
        static_cast<std::vector<std::string>*>(context)->push_back(line);
      },
      &lines);
  return lines;
}

void write_run_text(const workbook_job& job, const workbook_result& result, text_sink& out) {
  for_each_message(
      job, result,
      [](void* context, const std::string& line) {
        static_cast<text_sink*>(context)->print("%s\n", line.c_str());
      },
      &out);
  if (result.ended != run_message::none) return;
  print_report(out, job.delete_all, result.copy.seen_types, job.targets, result.copy.deleted_types);
  if (job.leave_out != nullptr) print_left_out(out, result.left_out);
}

}  // namespace rcdrop::run

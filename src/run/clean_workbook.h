// One workbook cleaned: the input document and its "Workbook" stream opened,
// the output made, the stream copied through the record filter, the other
// elements handed over after a clean copy, and the output put in place. The
// result says what happened; the text of it is made apart (workbook_text.h),
// so that a caller may print it at once or keep it for later.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files/file_env.h"
#include "filter/filter_outcome.h"
#include "run/messages.h"
#include "type_table.h"

namespace rcdrop::run {

// What becomes of the output of a copy that stopped early ("read biff
// error.") or never started: rcdrop keeps the valid partial document in
// place; a caller that has no use for it has it removed.
enum class partial_output : std::uint8_t { keep, discard };

struct workbook_job {
  const char* typed_input;  // the input's name as typed, for the messages
  std::string input_path;   // the same, as the file system takes it
  std::string output_path;
  const type_table& targets;  // made once (make_target_set)
  bool delete_all;
  partial_output partial;
};

struct workbook_result {
  // What ended the run before the copy; none when the copy ran.
  run_message ended = run_message::none;
  // What the copy came to, as far as it got: the types it met and deleted,
  // why it stopped.
  filter::filter_outcome copy;
  // The copy ended cleanly and every byte of it reached the file: the
  // report's clean_end ("read biff error." when false).
  bool clean_end = false;
  // Elements of the input that could not be handed over whole.
  std::vector<std::u16string> not_transferred;
  // A document of this run stands at the output path.
  bool output_in_place = false;
  // Bytes read from the input document's file and written to the output's.
  std::uint64_t bytes_read = 0;
  std::uint64_t bytes_written = 0;
  // The input's file size once it opened as a document, and the size of the
  // output put in place; 0 where there was none.
  std::uint64_t input_size = 0;
  std::uint64_t output_size = 0;
  // Memory ran out on the way (std::bad_alloc abandoned the copy): the
  // library says so as a status of its own.
  bool out_of_memory = false;
};

// Cleans the workbook; anything thrown on the way abandons the copy, which
// is then no clean one. Prints nothing.
workbook_result clean_workbook(const workbook_job& job, files::file_env& env);

}  // namespace rcdrop::run

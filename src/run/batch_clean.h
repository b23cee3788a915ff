// Cleans one workbook as a run of rcdrop does, with the same pieces in the
// same order, and returns what came of it instead of printing it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "filter/filter_outcome.h"
#include "run/messages.h"
#include "storage/file_env.h"
#include "type_table.h"

namespace rcdrop {

struct clean_request {
  std::string shown_input;   // the input as messages name it
  std::string storage_path;  // the input as the file seam takes it
  std::string output_path;
  const type_table* target_types = nullptr;  // as prepare_targets left them
  bool delete_all = false;
  storage::file_env* env = nullptr;
  // A copy that stopped early, or never started once its output was made,
  // leaves no output (rcdrop puts what it has in place).
  bool discard_partial = false;
};

struct clean_result {
  // The message that ended the run before the copy, if one did.
  std::optional<run_message> early_end;
  filter_outcome copy;     // as the copy left it; untouched when none ran
  bool clean_end = false;  // as the report tells it
  std::vector<std::u16string> not_transferred;
  bool output_in_place = false;
  std::uint64_t bytes_in = 0;   // the input file's size, once it was opened
  std::uint64_t bytes_out = 0;  // the output's, when it was put in place
  std::string report;           // all that rcdrop prints, "\n" for its line ends
};

clean_result clean_workbook(const clean_request& request);

}  // namespace rcdrop

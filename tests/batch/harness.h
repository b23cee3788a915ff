// Whole batches in-process, and rcdrop's own run on one of their workbooks
// to judge each by.
#pragma once

#include <string>
#include <vector>

#include "batch/scheduler.h"
#include "files/file_env.h"
#include "kit/bytes.h"

namespace rcdrop::test {

// What rcdrop, run alone on one workbook with the same list (or /d when
// list is null), prints and puts in place. workbook: the file's bytes, or
// null where there is none.
struct single_run {
  std::string report;
  bool has_output = false;
  bytes output;
};
single_run run_rcdrop(const std::string& shown_path, const bytes* workbook,
                      const std::string* list);

struct batch_run {
  int exit_status = -1;
  std::string out;
  std::string err;
};

// The batch through env, input as its standard input.
batch_run run_whole_batch(const batch::options& options, files::file_env& env,
                          batch::stop_control& control, const std::string& input = "",
                          const batch::scheduler_settings& settings = {});
batch_run run_whole_batch(const batch::options& options, files::file_env& env,
                          const std::string& input = "");

// The batch's story from its arguments (those after the program's name),
// as the program runs it.
batch_run run_batch_main(const std::vector<std::string>& arguments, files::file_env& env,
                         batch::stop_control& control, const std::string& input = "");

}  // namespace rcdrop::test

// What one batch is asked to do, parsed once from its command line
// (command_line.h) and read by the scheduler: the options know neither.
#pragma once

#include <string>
#include <vector>

#include "batch/find.h"
#include "batch/json_strings.h"
#include "batch/paths.h"

namespace rcdrop::batch {

struct options {
  std::vector<std::string> paths;
  std::string list_file;  // read when not delete_all
  bool delete_all = false;
  std::string out_dir;  // empty: each output beside its input
  unsigned jobs = 1;
  bool json = false;
  bool nul_separated = false;  // paths on standard input end in NUL
  // The platform's rules.
  path_style style = native_path_style();
  text_form form = native_text_form();
  wildcard_expander expand = nullptr;
};

}  // namespace rcdrop::batch

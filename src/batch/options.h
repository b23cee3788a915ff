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
  // --survey: every workbook read, nothing written, one table of the whole.
  bool survey = false;
  // --leave-out and --drop-properties: the elements the copies leave out,
  // each name once; leave_out_asked even where none was given twice over.
  std::vector<std::u16string> leave_out;
  bool leave_out_asked = false;
  // The platform's rules.
  path_style style = native_path_style();
  text_form form = native_text_form();
  wildcard_expander expand = nullptr;
};

}  // namespace rcdrop::batch

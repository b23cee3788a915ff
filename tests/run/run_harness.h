// Runs the whole tool in-process in the current directory and looks at what
// it left: the text it printed, taken apart when it is a report, the input
// file, and the output document as our reader reads it.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "files/file_env.h"
#include "kit/bytes.h"

namespace rcdrop::test {

// The report of a run that reached the copy, taken apart line by line.
struct run_report {
  std::string message;  // the failure's own message line, if any
  bool failed = false;  // headed by "read biff error."
  std::set<int> seen, target, deleted;
  bool has_target = false;
  // Names from the "transfer error:" lines in front of the report.
  std::vector<std::string> not_transferred;
};
// False when text is not exactly such a report (layout, line lengths, order).
bool parse_report(const std::string& text, run_report& out);

struct run_result {
  std::string text;
  bool output_exists = false;
  bool output_opens = false;            // as a whole document
  std::map<std::string, bytes> output;  // its contents (document_tree::contents)
  bytes input_after;
};

// In the current directory: writes "in.xls" and, unless list is null, the
// list file; removes any output; runs the tool on "in.xls" (with "/d" when
// asked) through env; collects the result.
run_result run_in_current_dir(files::file_env& env, const bytes& input, const std::string* list,
                              bool delete_all);

}  // namespace rcdrop::test

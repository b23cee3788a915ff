// Runs the whole tool in-process in a scratch directory and looks at what it
// left: the text it printed, the input file, and the output document as our
// reader (and, on demand, olefile) sees it.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "files/file_env.h"

namespace rcdrop::test {

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);

// A fresh directory that is the current one for the object's life.
class scratch_dir {
 public:
  scratch_dir();
  ~scratch_dir();
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
};

// Every element below the root by its path ("MBD0001/\x01Ole" in UTF-8, code
// units above 0x7F as \uXXXX): a stream's bytes, or "<storage>" for a storage.
using element_tree = std::map<std::string, std::string>;
// False when the file does not open as a compound document or a stream in it
// cannot be read whole.
bool read_tree(const std::string& path, element_tree& out);
// The same, as Debian's python3-olefile sees it (streams only), with its
// strictest defect level; false when olefile refuses the file.
bool read_tree_with_olefile(const std::string& path, element_tree& out);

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
  bool output_opens = false;
  element_tree output;
  std::string input_after;
};

// In the current directory: writes "in.xls" and, unless list is null,
// "rcdrop.ini"; removes any "rcdrop_out.xls"; runs the tool on "in.xls" (with
// "/d" when asked) through env; collects the result.
run_result run_in_current_dir(files::file_env& env, const std::string& input,
                              const std::string* list, bool delete_all);

}  // namespace rcdrop::test

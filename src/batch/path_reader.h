// Standard input's paths taken apart: one a line (a CR before the LF
// dropped, empty lines skipped), or each ending in NUL. A path longer than
// the longest path the system takes, or, one a line, one that holds a NUL,
// is refused with the number of its line rather than cut short; memory
// stays bounded whatever comes in, a line end or not.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "batch/paths.h"

namespace rcdrop::batch {

// The longest path: on POSIX systems 4095 bytes (PATH_MAX less its NUL),
// on Windows 32767 UTF-16 characters.
std::size_t longest_path(path_style style);

enum class input_problem_kind : unsigned char {
  too_long,   // longer than longest_path
  holds_nul,  // a NUL inside a line read without -0
};

struct input_problem {
  std::size_t line = 0;  // from 1: the line, or the NUL-ended path
  input_problem_kind kind = input_problem_kind::too_long;
};

class path_reader {
 public:
  path_reader(bool nul_separated, path_style style);

  // Takes the next bytes of the input; each path complete in them is added
  // to paths, each refused one to problems.
  void feed(const char* data, std::size_t size, std::vector<std::string>& paths,
            std::vector<input_problem>& problems);
  // The input's end: a last path without its line end is taken too.
  void finish(std::vector<std::string>& paths, std::vector<input_problem>& problems);

 private:
  void end_line(std::vector<std::string>& paths, std::vector<input_problem>& problems);

  char end_;
  path_style style_;
  std::size_t longest_;
  std::size_t most_bytes_;  // a path of longest_ may take this many, its CR too
  std::string path_;
  std::size_t line_ = 1;
  bool overlong_ = false;
  bool nul_ = false;
};

}  // namespace rcdrop::batch

// The batch's path rules, as plain string functions: which names are
// workbooks, where each output goes, and when two outputs are one. Both
// platforms' rules are here, chosen by a style, so that each can be checked
// on the other.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace rcdrop::batch {

enum class path_style : unsigned char {
  posix,    // "/" separates; names are bytes, compared as they are
  windows,  // "\" and "/" separate, "X:" names a drive; names compare without case
};

// The style of the platform the program runs on.
path_style native_path_style();

// folder joined with name by the style's separator ("\" on Windows).
std::string join_path(const std::string& folder, const std::string& name, path_style style);

// A name found in a folder that is taken for a workbook: it ends in ".xls", in
// any case, but not in ".clean.xls".
bool is_workbook_name(const std::string& name);

// NAME.clean.xls beside NAME.xls: the path less a last ".xls" (in any case),
// plus ".clean.xls".
std::string output_beside(const std::string& input);

// The output under out_dir: out_dir joined with the input's path less its
// root, its drive, and its "." and ".." parts, its last part made as
// output_beside makes it ("../reports/a.xls" under "out" gives
// "out/reports/a.clean.xls").
std::string output_under(const std::string& out_dir, const std::string& input, path_style style);

// A form of an output path in which two spellings of one path agree (empty
// and "." parts left out, the separators made one; on Windows, case folded),
// so that two workbooks bound for one output are seen to be.
std::string output_key(const std::string& output, path_style style);

// Where the last part of path starts: after its last separator (or after
// "X:" on Windows); 0 when it has none.
std::size_t name_start(const std::string& path, path_style style);

// The parts of path between separators, less its drive and its empty and
// "." parts, each with where it ends in path ("a/../b" gives a, .., b).
struct path_part {
  std::string name;
  std::size_t end = 0;
};
std::vector<path_part> parts_of_path(const std::string& path, path_style style);

// Whether the last part of path holds a wildcard (* or ?) for the program
// to expand (Windows, whose shell expands none).
bool has_wildcard(const std::string& path, path_style style);

}  // namespace rcdrop::batch

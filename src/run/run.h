// One whole run of the tool: command line, target set, copy, transfer, report.
#pragma once

#include <cstdio>

#include "files/file_env.h"
#include "run/target_list.h"

namespace rcdrop::run {

constexpr const char* output_file_name = "rcdrop_out.xls";
constexpr std::size_t max_input_path_length = 260;

// Where a run reads its list file and puts its output, as env names them:
// the current directory's on a real file system.
struct run_places {
  const char* list_file = target_list_name;
  const char* output_file = output_file_name;
};

// Prints every message and the report to out; nothing goes anywhere else.
// Returns 0 on every path: the exit status tells nothing.
int run_tool(int argc, const char* const* argv, files::file_env& env, std::FILE* out,
             const run_places& places = run_places());

}  // namespace rcdrop::run

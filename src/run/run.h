// One whole run of the tool: command line, target set, copy, transfer, report.
#pragma once

#include <cstdio>

#include "storage/file_env.h"

namespace rcdrop {

constexpr const char* output_file_name = "rcdrop_out.xls";
constexpr std::size_t max_input_path_length = 260;

// Prints every message and the report to out; nothing goes anywhere else.
// Returns 0 on every path: the exit status tells nothing.
int run_tool(int argc, const char* const* argv, storage::file_env& env, std::FILE* out);

}  // namespace rcdrop

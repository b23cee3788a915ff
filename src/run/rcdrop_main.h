// rcdrop's story, what its main calls: the command line parsed once, the
// target set made once, the workbook cleaned, and the text of it printed.
#pragma once

#include <cstddef>
#include <cstdio>

#include "files/file_env.h"
#include "run/messages.h"
#include "run/target_list.h"

namespace rcdrop::run {

constexpr const char* output_file_name = "rcdrop_out.xls";
constexpr std::size_t max_input_path_length = 260;

// The command line, as rcdrop takes it.
struct rcdrop_options {
  const char* typed_input = "";  // the first argument, as typed
  bool delete_all = false;       // "/d" or "/D" as the second
};

// False when the command line ends the run: with no argument (usage), or
// one longer than max_input_path_length bytes (invalid_path); `ends` then
// says which. Any second argument but the switch, and every further one, is
// ignored.
bool parse_command_line(int argc, const char* const* argv, rcdrop_options& out, run_message& ends);

// Where a run reads its list file and puts its output, as env names them:
// the current directory's on a real file system.
struct rcdrop_places {
  const char* list_file = target_list_name;
  const char* output_file = output_file_name;
};

// Prints every message and the report to out; nothing goes anywhere else.
// Returns 0 on every path: the exit status tells nothing.
int rcdrop_main(int argc, const char* const* argv, files::file_env& env, std::FILE* out,
                const rcdrop_places& places = rcdrop_places());

}  // namespace rcdrop::run

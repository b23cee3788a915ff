// The list file of target record types: one two-digit hexadecimal low byte a line.
#pragma once

#include <cstdio>

#include "storage/file_env.h"
#include "type_table.h"

namespace rcdrop {

constexpr const char* target_list_name = "rcdrop.ini";

// Clears the table, then sets the flag of every byte the file names. Returns
// whether the run may go on; prints "ini file not found." when it may not
// (no regular file there, or it cannot be read).
bool load_target_list(type_table& target_types, std::FILE* out, storage::file_env& env,
                      const char* path = target_list_name);

}  // namespace rcdrop

// The list file of target record types: one two-digit hexadecimal low byte a line.
#pragma once

#include "files/file_env.h"
#include "type_table.h"

namespace rcdrop::run {

constexpr const char* target_list_name = "rcdrop.ini";

// Clears the table, then sets the flag of every byte the file names. False
// when there is no regular file at path or it cannot be read: the run may
// not go on.
bool load_target_list(type_table& target_types, files::file_env& env,
                      const char* path = target_list_name);

}  // namespace rcdrop::run

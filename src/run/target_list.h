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

// The target set of a run, made once: in list mode from the list file at
// path, with delete_all from the keep list; in both modes the always-kept
// types are then cleared. False when the list file cannot be read: the run
// ends there.
bool make_target_set(bool delete_all, files::file_env& env, const char* path,
                     type_table& target_types);

}  // namespace rcdrop::run

// The list file of target record types: one two-digit hexadecimal low byte a line.
#pragma once

#include <cstddef>

#include "files/file_env.h"
#include "type_table.h"

namespace rcdrop::run {

constexpr const char* target_list_name = "rcdrop.ini";

// Clears the table, then sets the flag of every byte the file names. False
// when there is no regular file at path or it cannot be read: the run may
// not go on.
bool load_target_list(type_table& target_types, files::file_env& env,
                      const char* path = target_list_name);

// Clears the table, then sets the flag of every byte the text names, read
// as load_target_list reads a file of these bytes (up to the same limit).
void parse_target_list(const char* text, std::size_t length, type_table& target_types);

// Turns a list (or, with delete_all, any table) into a run's target set: the
// keep list's rules for delete_all, and the always-kept types cleared.
void finish_target_set(bool delete_all, type_table& target_types);

// The target set of a run, made once: in list mode from the list file at
// path, with delete_all from the keep list; in both modes the always-kept
// types are then cleared. False when the list file cannot be read: the run
// ends there.
bool make_target_set(bool delete_all, files::file_env& env, const char* path,
                     type_table& target_types);

}  // namespace rcdrop::run

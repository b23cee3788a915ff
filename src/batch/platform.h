// What differs between the POSIX and the Windows build of rcdrop-batch. Each
// platform implements these in its own file (platform_posix.cpp,
// platform_windows.cpp), beside native_path_style and native_text_form. The
// arguments come from the run's reader (run/platform.h), which both programs
// share.
#pragma once

#include <string>
#include <vector>

namespace rcdrop::batch {

// Windows: the paths that a wildcard in path's last part matches, in name
// order (the system's own search, as its programs expand wildcards); none
// when nothing matches. POSIX systems: false, the shell having expanded
// them already.
bool expand_wildcards(const std::string& path, std::vector<std::string>& out);

// Whether standard error is a terminal (a console on Windows).
bool error_is_terminal();

// Standard input is read as bytes: on Windows its text mode would end it at a
// Ctrl-Z and take CR LF apart, which the batch does itself.
void prepare_standard_input();

}  // namespace rcdrop::batch

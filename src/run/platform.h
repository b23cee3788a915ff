// What differs between the POSIX and the Windows console build of the run code.
// Each platform implements these in its own file (platform_posix.cpp,
// platform_windows.cpp). Both programs read their arguments here.
#pragma once

#include <string>
#include <vector>

namespace rcdrop::run {

// The input path in the form the storage layer takes, from the first argument as
// typed. On POSIX systems the bytes pass unchanged; on Windows the path comes
// from the wide command line, as UTF-8, so that no code page can alter it.
std::string storage_path_of_input(const char* typed_argument);

// The first argument as typed, as a message may show it (printable_text): on
// POSIX systems its bytes are UTF-8 where valid; on Windows they are in the
// ANSI code page (printable_code_page_text).
std::string printable_argument(const char* typed_argument);

// The arguments after the program's name. On POSIX systems the bytes as
// given; on Windows from the wide command line, as UTF-8 with a lone
// surrogate in its three-byte form (which loses nothing of a name that is
// no valid UTF-16), so that no code page can alter a name; the narrow
// arguments as the runtime made them where the wide ones cannot be had.
std::vector<std::string> program_arguments(int argc, const char* const* argv);

// Called first thing in main. On POSIX systems: standard descriptors closed at
// start are opened on /dev/null, so that no file of the run is ever given one
// of their numbers; SIGPIPE is ignored, so that a reader closing the pipe
// neither ends the run nor changes its exit status; SIGXFSZ is ignored, so
// that a write past a file-size limit fails like one to a full disk.
void prepare_process();

}  // namespace rcdrop::run

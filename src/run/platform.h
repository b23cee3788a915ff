// What differs between the POSIX and the Windows console build of the run code.
// Each platform implements these in its own file (platform_posix.cpp,
// platform_windows.cpp).
#pragma once

#include <string>

namespace rcdrop::run {

// The input path in the form the storage layer takes, from the first argument as
// typed. On POSIX systems the bytes pass unchanged; on Windows the path comes
// from the wide command line, as UTF-8, so that no code page can alter it.
std::string storage_path_of_input(const char* typed_argument);

// Called first thing in main. On POSIX systems: standard descriptors closed at
// start are opened on /dev/null, so that no file of the run is ever given one
// of their numbers; SIGPIPE is ignored, so that a reader closing the pipe
// neither ends the run nor changes its exit status; SIGXFSZ is ignored, so
// that a write past a file-size limit fails like one to a full disk.
void prepare_process();

}  // namespace rcdrop::run

// The Windows console build takes its arguments from the wide command line.
// The narrow arguments that main receives are in the ANSI code page: a name
// with characters outside it has already lost them there, and widening the
// narrow form from any code page (the OEM one least of all) names another file.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "run/messages.h"
#include "run/platform.h"
#include "utf16.h"

namespace rcdrop::run {

namespace {

// The one reader of this process's wide command line: the arguments after
// the program's name, as UTF-8, a lone surrogate in its three-byte form.
// CommandLineToArgvW ends each argument at its NUL, so none holds one.
// False when there is no wide command line to be had.
bool wide_arguments(std::vector<std::string>& out) {
  out.clear();
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr) return false;
  for (int i = 1; i < count; ++i) {
    out.push_back(utf8_of_utf16(arguments[i], std::wcslen(arguments[i])));
  }
  LocalFree(arguments);
  return true;
}

// The narrow argument read in the ANSI code page, in which the runtime made it.
std::string utf8_of_ansi(const char* narrow) {
  const int wide_length = MultiByteToWideChar(CP_ACP, 0, narrow, -1, nullptr, 0);
  if (wide_length <= 0) return narrow;
  std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
  if (MultiByteToWideChar(CP_ACP, 0, narrow, -1, wide.data(), wide_length) != wide_length)
    return narrow;
  return utf8_of_utf16(wide.c_str(), std::wcslen(wide.c_str()));
}

}  // namespace

// The narrow argument is in the ANSI code page, where 0x80 to 0x9F are
// printable characters.
std::string printable_argument(const char* typed_argument) {
  return printable_code_page_text(typed_argument);
}

std::string storage_path_of_input(const char* typed_argument) {
  // The wide command line describes this process's own arguments only; a caller
  // that passes some other string gets that string, read in the ANSI code page.
  const bool is_process_argument = __argc >= 2 && __argv != nullptr && __argv[1] != nullptr &&
                                   std::strcmp(__argv[1], typed_argument) == 0;
  std::vector<std::string> arguments;
  if (is_process_argument && wide_arguments(arguments) && !arguments.empty()) return arguments[0];
  return utf8_of_ansi(typed_argument);
}

std::vector<std::string> program_arguments(int argc, const char* const* argv) {
  std::vector<std::string> out;
  if (wide_arguments(out)) return out;
  // No wide form to be had: the narrow arguments, as the runtime made them.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
}

// The console runtime has no SIGPIPE, and its standard streams never take the
// numbers of the run's files.
void prepare_process() {}

}  // namespace rcdrop::run

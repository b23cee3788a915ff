// The Windows console build takes the input path from the wide command line.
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
#include <string>
#include <utility>

#include "run/platform.h"

namespace rcdrop::run {

namespace {

// UTF-16 to UTF-8; false for a string that has no UTF-8 form (a lone surrogate).
bool utf8_of_wide(const wchar_t* wide, std::string& out) {
  out.clear();
  const int length =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return false;
  std::string converted(static_cast<std::size_t>(length), '\0');
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, converted.data(), length,
                          nullptr, nullptr) != length)
    return false;
  converted.resize(static_cast<std::size_t>(length) - 1);  // the terminator
  out = std::move(converted);
  return true;
}

// The narrow argument read in the ANSI code page, in which the runtime made it.
std::string utf8_of_ansi(const char* narrow) {
  const int wide_length = MultiByteToWideChar(CP_ACP, 0, narrow, -1, nullptr, 0);
  if (wide_length <= 0) return narrow;
  std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
  if (MultiByteToWideChar(CP_ACP, 0, narrow, -1, wide.data(), wide_length) != wide_length)
    return narrow;
  std::string out;
  if (!utf8_of_wide(wide.c_str(), out)) return narrow;
  return out;
}

// The first argument of this process's wide command line, as UTF-8.
bool first_wide_argument(std::string& out) {
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr) return false;
  const bool found = count >= 2 && utf8_of_wide(arguments[1], out);
  LocalFree(arguments);
  return found;
}

}  // namespace

std::string storage_path_of_input(const char* typed_argument) {
  // The wide command line describes this process's own arguments only; a caller
  // that passes some other string gets that string, read in the ANSI code page.
  const bool is_process_argument = __argc >= 2 && __argv != nullptr && __argv[1] != nullptr &&
                                   std::strcmp(__argv[1], typed_argument) == 0;
  std::string path;
  if (is_process_argument && first_wide_argument(path)) return path;
  return utf8_of_ansi(typed_argument);
}

// The console runtime has no SIGPIPE, and its standard streams never take the
// numbers of the run's files.
void prepare_process() {}

}  // namespace rcdrop::run

// The Windows build takes its arguments from the wide command line and
// expands wildcards itself, as the console's shell leaves them.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cwchar>

#include "run/batch_json.h"
#include "run/batch_paths.h"
#include "run/batch_platform.h"
#include "utf16.h"

namespace rcdrop::run {

namespace {

// Strict UTF-8 to UTF-16; false for a path that has no such form.
bool widen(const std::string& path, std::wstring& out) {
  out.clear();
  if (path.empty() || path.size() > 0x7fffffffu) return false;
  const int length = static_cast<int>(path.size());
  const int wide_length =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), length, nullptr, 0);
  if (wide_length <= 0) return false;
  out.resize(static_cast<std::size_t>(wide_length));
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), length, out.data(),
                             wide_length) == wide_length;
}

}  // namespace

path_style native_path_style() { return path_style::windows; }

text_form native_text_form() { return text_form::wide_names; }

std::vector<std::string> batch_arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) {
    // No wide form to be had: the narrow arguments, as the runtime made them.
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
  }
  std::vector<std::string> out;
  for (int i = 1; i < count; ++i) out.push_back(utf8_of_utf16(wide[i], std::wcslen(wide[i])));
  LocalFree(wide);
  return out;
}

bool expand_wildcards(const std::string& path, std::vector<std::string>& out) {
  out.clear();
  std::wstring pattern;
  if (!widen(path, pattern)) return true;  // no file has such a name
  const std::size_t slash = path.find_last_of("\\/");
  std::string folder;
  if (slash != std::string::npos) {
    folder = path.substr(0, slash + 1);
  } else if (path.size() >= 2 && path[1] == ':') {
    folder = path.substr(0, 2);
  }
  WIN32_FIND_DATAW data;
  HANDLE find =
      FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return true;
  std::vector<std::string> names;
  do {
    const std::wstring name(data.cFileName);
    if (name == L"." || name == L"..") continue;
    names.push_back(utf8_of_utf16(name.data(), name.size()));
  } while (FindNextFileW(find, &data));
  FindClose(find);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) out.push_back(folder + name);
  return true;
}

bool error_is_terminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

void prepare_batch_input() { _setmode(_fileno(stdin), _O_BINARY); }

}  // namespace rcdrop::run

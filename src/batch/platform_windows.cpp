// The Windows build expands wildcards itself, as the console's shell leaves
// them; its arguments come from the run's reader of the wide command line.
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>

#include "batch/json_strings.h"
#include "batch/paths.h"
#include "batch/platform.h"
#include "files/windows_files.h"
#include "utf16.h"

namespace rcdrop::batch {

path_style native_path_style() { return path_style::windows; }

text_form native_text_form() { return text_form::wide_names; }

bool expand_wildcards(const std::string& path, std::vector<std::string>& out) {
  out.clear();
  // The seam's own conversion: a name that is no strict UTF-8, or that holds
  // a NUL (a line read from standard input may), names no file.
  std::wstring pattern;
  if (failed(files::windows_detail::widen(path, pattern))) return true;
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

void prepare_standard_input() { _setmode(_fileno(stdin), _O_BINARY); }

}  // namespace rcdrop::batch

// Finding a batch's workbooks: the paths given, the folders searched, the
// paths read from standard input.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "batch/path_reader.h"
#include "batch/paths.h"
#include "files/file_env.h"

namespace rcdrop::batch {

struct found_workbook {
  std::string path;         // as given, read or found
  files::path_facts facts;  // kind missing for one that is not there
  // path up to here is the folder given (its links followed, as the user's
  // choice); after it come the folders the search found (links to folders
  // never followed) and the name.
  std::size_t given_end = 0;
  // The folder that holds it, as the search found it.
  files::file_id folder;
  bool folder_known = false;
};

// Expands a path whose last part holds wildcards into the paths it matches,
// in name order; false when it is not expanded (the path is then taken as
// it is). The Windows build's matches its shell's: the system's own search.
using wildcard_expander = bool (*)(const std::string& path, std::vector<std::string>& out);

struct find_settings {
  path_style style = path_style::posix;
  bool nul_separated = false;  // paths on standard input end in NUL, not in a line end
  std::FILE* in = nullptr;     // standard input, for "-"
  wildcard_expander expand = nullptr;
  // Asked between entries: true ends the search where it is, and the
  // reading of standard input.
  std::function<bool()> stop_requested;
};

// Every workbook of paths, in order: a file is one, whatever its name; a
// folder is searched depth first, each folder's entries in name order, for
// regular files that is_workbook_name takes (links to files count, links to
// folders are not followed, nor is a path whose last part is a link to a
// folder, unless it ends in a separator); "-" reads paths from settings.in
// (path_reader), each of its lines refused added to problems; a path where
// nothing is, a link to a folder not followed, or a folder that cannot be
// read, is a workbook that is not found.
void find_workbooks(const std::vector<std::string>& paths, const find_settings& settings,
                    files::file_env& env, std::vector<found_workbook>& out,
                    std::vector<input_problem>& problems);

}  // namespace rcdrop::batch

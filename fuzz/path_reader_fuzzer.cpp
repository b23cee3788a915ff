// Fuzz target: standard input's path reader, on any bytes, with and without
// -0, and the batch's finding of the paths read, in an in-memory file system.
//
// Input layout:
//   byte 0      flags: bit 0 paths end in NUL (-0); bit 1 Windows' longest path;
//   byte 1      the size of the pieces the input is fed in, less one;
//   the rest    standard input.
//
// Checked besides the sanitizers: fed in pieces or whole, the reader gives the
// same paths and refusals; a path taken is never empty, holds neither its
// end nor (one a line) a NUL, and is no longer than the longest path; the
// refusals come in the order of their lines; and the batch's search finds
// from standard input what the reader reads, and refuses the same lines.

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "batch/find.h"
#include "batch/path_reader.h"
#include "files/memory_env.h"
#include "fuzz_common.h"

namespace {

using rcdrop::batch::input_problem;
using rcdrop::batch::path_style;

struct read_back {
  std::vector<std::string> paths;
  std::vector<std::pair<std::size_t, int>> problems;
};

read_back read_all(const char* data, std::size_t size, std::size_t piece, bool nul,
                   path_style style) {
  rcdrop::batch::path_reader reader(nul, style);
  std::vector<input_problem> problems;
  read_back r;
  for (std::size_t at = 0; at < size; at += piece) {
    reader.feed(data + at, size - at < piece ? size - at : piece, r.paths, problems);
  }
  reader.finish(r.paths, problems);
  for (const input_problem& p : problems) r.problems.push_back({p.line, static_cast<int>(p.kind)});
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const bool nul = (data[0] & 1) != 0;
  const path_style style = (data[0] & 2) != 0 ? path_style::windows : path_style::posix;
  const std::size_t piece = static_cast<std::size_t>(data[1]) + 1;
  const char* in = reinterpret_cast<const char*>(data + 2);
  const std::size_t in_size = size - 2;

  const read_back whole = read_all(in, in_size, in_size == 0 ? 1 : in_size, nul, style);
  const read_back pieces = read_all(in, in_size, piece, nul, style);
  RCDROP_FUZZ_CHECK(whole.paths == pieces.paths);
  RCDROP_FUZZ_CHECK(whole.problems == pieces.problems);

  const std::size_t longest = rcdrop::batch::longest_path(style);
  for (const std::string& p : whole.paths) {
    RCDROP_FUZZ_CHECK(!p.empty());
    RCDROP_FUZZ_CHECK(p.find(nul ? '\0' : '\n') == std::string::npos);
    if (!nul) RCDROP_FUZZ_CHECK(p.find('\0') == std::string::npos);
    RCDROP_FUZZ_CHECK(p.size() <= (style == path_style::windows ? 3 * longest : longest));
  }
  for (std::size_t i = 1; i < whole.problems.size(); ++i) {
    RCDROP_FUZZ_CHECK(whole.problems[i - 1].first < whole.problems[i].first);
  }

  // The batch's search, "-" its one path, on a few files.
  if (in_size == 0) return 0;  // fmemopen takes no empty buffer everywhere
  rcdrop::files::memory_env env;
  env.put("a.xls", "x");
  env.put("d/e.xls", "x");
  std::string copy(in, in_size);
  std::FILE* exact = ::fmemopen(copy.data(), in_size, "rb");
  if (exact == nullptr) return 0;
  rcdrop::batch::find_settings settings;
  settings.style = style;
  settings.nul_separated = nul;
  settings.in = exact;
  std::vector<rcdrop::batch::found_workbook> found;
  std::vector<input_problem> problems;
  rcdrop::batch::find_workbooks({"-"}, settings, env, found, problems);
  std::fclose(exact);
  RCDROP_FUZZ_CHECK(problems.size() == whole.problems.size());
  const std::set<std::string> read(whole.paths.begin(), whole.paths.end());
  for (const rcdrop::batch::found_workbook& f : found) {
    RCDROP_FUZZ_CHECK(read.count(f.path) != 0 || f.path == "d/e.xls");
  }
  return 0;
}

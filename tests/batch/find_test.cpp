// The batch's search on a file system in memory: folders depth first in name
// order, and the paths of standard input, one a line or NUL-ended, its
// overlong lines and NULs refused by number.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "batch/find.h"
#include "kit/capture.h"
#include "kit/locked_env.h"

namespace rcdrop::test {
namespace {

using files::path_kind;

// Names are compared byte by byte, capitals before small letters: A.XLS, Sub2, b.xls, sub,
// sub.xls. A folder's contents stand at the folder's own place, so t/sub/deeper/y.Xls and
// t/sub/z.xls come before t/sub.xls.
TEST(find, folders_depth_first_in_name_order) {
  locked_env env;
  for (const char* path :
       {"t/b.xls", "t/A.XLS", "t/a.clean.xls", "t/B.Clean.XLS", "t/sub/z.xls", "t/sub/deeper/y.Xls",
        "t/c.txt", "t/a.xlsx", "t/Sub2/x.xls", "t/sub.xls", "other.bin"}) {
    env.files.put(path, "x");
  }
  // An entry with a workbook's name that is not put as a file; the search of the folder must leave
  // it out.
  env.files.others.insert("t/fifo.xls");
  std::vector<batch::found_workbook> found;
  batch::find_settings settings;
  std::vector<batch::input_problem> problems;
  // A path given by name is taken whatever it is called: other.bin is found, and t/a.clean.xls is
  // found here although the search of t passes it over.
  batch::find_workbooks({"t", "other.bin", "missing", "t/a.clean.xls"}, settings, env, found,
                        problems);
  std::vector<std::string> paths;
  for (const batch::found_workbook& f : found) paths.push_back(f.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"t/A.XLS", "t/Sub2/x.xls", "t/b.xls",
                                             "t/sub/deeper/y.Xls", "t/sub/z.xls", "t/sub.xls",
                                             "other.bin", "missing", "t/a.clean.xls"}));
  // A path that is not there stays in the list, marked missing, so that the batch can report it in
  // its place.
  EXPECT_EQ(found[7].facts.kind, path_kind::missing);
  EXPECT_EQ(found[0].facts.kind, path_kind::file);
  EXPECT_EQ(found[0].facts.size, 1u);
}

TEST(find, paths_from_standard_input) {
  locked_env env;
  // The file called "-" shows that a line "-" in the input is a plain path and not standard input
  // again. The CR inside the other name must survive, since a CR is dropped only before a line's
  // end.
  for (const char* path : {"a.xls", "b c.xls", "d/e.xls", "-", "f\r.xls"}) env.files.put(path, "x");
  using batch::input_problem_kind;
  struct row {
    bool nul;
    std::string input;
    std::vector<std::string> args;
    std::vector<std::string> found;
    // Lines refused: number, and whether for a NUL (else for length).
    std::vector<std::pair<std::size_t, bool>> refused;
  };
  // The longest path the system takes, and one byte more, with and without a CR.
  const std::string longest(4095, 'p');
  // With 4095 bytes a path is taken, with 4096 it is refused. A CR before the line's end is not
  // counted, so the longest path followed by CR LF still passes.
  const std::string over = longest + "p";
  const row rows[] = {
      {false, "a.xls\r\n\nb c.xls\nd\n", {"-"}, {"a.xls", "b c.xls", "d/e.xls"}, {}},
      {false, "a.xls\nb c.xls", {"x", "-", "-", "y"}, {"x", "a.xls", "b c.xls", "y"}, {}},
      {false, "-\n", {"-"}, {"-"}, {}},
      {true,
       std::string("a.xls\0f\r.xls\0\0b c.xls", 22),
       {"-"},
       {"a.xls", "f\r.xls", "b c.xls"},
       {}},
      {true, std::string("d\0", 2), {"-"}, {"d/e.xls"}, {}},
      {false,
       longest + "\r\n" + over + "\na.xls\n" + over + "\r\n",
       {"-"},
       {longest, "a.xls"},
       {{2, false}, {4, false}}},
      {true,
       std::string("a.xls\0", 6) + over + std::string(1000000, 'q'),
       {"-"},
       {"a.xls"},
       {{2, false}}},
      {false,
       std::string("a.xls\0b c.xls\nd\n\0\n", 18),
       {"-"},
       {"d/e.xls"},
       {{1, true}, {3, true}}},
  };
  for (const row& r : rows) {
    captured_output in;
    // Written by size, so that NULs inside the input go in too. The rewind is needed before the
    // same stream can be read from its start.
    std::fwrite(r.input.data(), 1, r.input.size(), in.file());
    std::rewind(in.file());
    batch::find_settings settings;
    settings.nul_separated = r.nul;
    settings.in = in.file();
    std::vector<batch::found_workbook> found;
    std::vector<batch::input_problem> problems;
    batch::find_workbooks(r.args, settings, env, found, problems);
    std::vector<std::string> paths;
    for (const batch::found_workbook& f : found) paths.push_back(f.path);
    EXPECT_EQ(paths, r.found) << r.input.substr(0, 40);
    std::vector<std::pair<std::size_t, bool>> refused;
    // Reduces each problem to its line number and true for a NUL, false for length, in the order
    // reported.
    for (const batch::input_problem& p : problems)
      refused.push_back({p.line, p.kind == input_problem_kind::holds_nul});
    EXPECT_EQ(refused, r.refused) << r.input.substr(0, 40);
  }
}

}  // namespace
}  // namespace rcdrop::test

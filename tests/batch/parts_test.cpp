// The batch's parts that are plain functions: path rules on both platforms,
// JSON strings, the progress and summary lines, and the command line.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "batch/command_line.h"
#include "batch/json_strings.h"
#include "batch/paths.h"
#include "batch/printer.h"

namespace rcdrop::test {
namespace {

using namespace rcdrop::batch;

constexpr path_style posix = path_style::posix;
constexpr path_style windows = path_style::windows;

// One ending is taken off, so a.xls.xls keeps its first .xls. The new ending is in small letters
// whatever the old one was, and a name with another ending, such as a.xlsx, is kept whole before
// it.
TEST(paths, output_beside_drops_a_last_xls_in_any_case) {
  const std::pair<const char*, const char*> cases[] = {{"a.xls", "a.clean.xls"},
                                                       {"dir/B.XLS", "dir/B.clean.xls"},
                                                       {"a.xls.xls", "a.xls.clean.xls"},
                                                       {"x.Xls", "x.clean.xls"},
                                                       {"noext", "noext.clean.xls"},
                                                       {"a.xlsx", "a.xlsx.clean.xls"},
                                                       {"my book.xls", "my book.clean.xls"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(output_beside(in), out) << in;
}

TEST(paths, output_under_leaves_out_root_drive_dot_and_dot_dot) {
  struct row {
    path_style style;
    const char* dir;
    const char* input;
    const char* output;
  };
  // What is left of the input's folders is mirrored below dir, so the output cannot climb out of
  // it: "../reports/a.xls" gives out/reports and not a folder beside out. On Windows both slashes
  // part names and the result is joined with backslashes, so "a/b.xls" becomes out\a\b.clean.xls.
  // A dir that ends in a separator gets no second one.
  const row rows[] = {
      {posix, "out", "../reports/a.xls", "out/reports/a.clean.xls"},
      {posix, "out", "/abs/x/y.xls", "out/abs/x/y.clean.xls"},
      {posix, "out/", "./a/./b.xls", "out/a/b.clean.xls"},
      {posix, "out", "a//b.XLS", "out/a/b.clean.xls"},
      {posix, "o", "a\\b.xls", "o/a\\b.clean.xls"},  // a backslash is a byte of a name
      {windows, "out", "C:\\data\\x.xls", "out\\data\\x.clean.xls"},
      {windows, "D:\\o", "..\\r\\a.XLS", "D:\\o\\r\\a.clean.xls"},
      {windows, "out", "\\\\server\\share\\x.xls", "out\\server\\share\\x.clean.xls"},
      {windows, "out", "c:x.xls", "out\\x.clean.xls"},
      {windows, "out\\", "a/b.xls", "out\\a\\b.clean.xls"},
  };
  for (const row& r : rows) EXPECT_EQ(output_under(r.dir, r.input, r.style), r.output) << r.input;
}

TEST(paths, output_keys_agree_for_spellings_of_one_path) {
  struct row {
    path_style style;
    const char* a;
    const char* b;
    bool same;
  };
  // Two outputs with one key would be the same file, so keys may agree only where the paths surely
  // do. Windows keys ignore case and the kind of slash; posix keys keep case. "C:a" is relative to
  // the drive's current folder and "C:\a" to its root, so these differ.
  const row rows[] = {
      {posix, "a/./b.clean.xls", "a//b.clean.xls", true},
      {posix, "./a.clean.xls", "a.clean.xls", true},
      {posix, "/a.clean.xls", "a.clean.xls", false},
      {posix, "A.clean.xls", "a.clean.xls", false},
      {posix, "x/../a.clean.xls", "a.clean.xls", false},  // a link may stand at x
      {windows, "A\\B.clean.xls", "a/b.CLEAN.xls", true},
      {windows, "C:\\a.clean.xls", "c:/a.clean.xls", true},
      {windows, "C:a.clean.xls", "C:\\a.clean.xls", false},
  };
  for (const row& r : rows) {
    EXPECT_EQ(output_key(r.a, r.style) == output_key(r.b, r.style), r.same) << r.a << " " << r.b;
  }
}

TEST(paths, workbook_names_and_wildcards) {
  // A name ending in .clean.xls is taken for an output, so that a second batch does not clean the
  // first one's results. "clean.xls" has no dot before "clean" and is a workbook; "xls" has no dot
  // at all and is not.
  const std::pair<const char*, bool> names[] = {
      {"a.xls", true},        {"A.XLS", true},        {"my book.Xls", true},
      {"a.clean.xls", false}, {"a.CLEAN.XLS", false}, {"a.xlsx", false},
      {"clean.xls", true},    {"a.xls.bak", false},   {"xls", false}};
  for (const auto& [name, is] : names) EXPECT_EQ(is_workbook_name(name), is) << name;

  // Only the last part of a path counts: a star in a folder's name is no wildcard. After a drive,
  // as in "C:*.xls", the last part begins behind the colon.
  EXPECT_TRUE(has_wildcard("a\\*.xls", windows));
  EXPECT_TRUE(has_wildcard("?.xls", windows));
  EXPECT_TRUE(has_wildcard("C:*.xls", windows));
  EXPECT_FALSE(has_wildcard("a*\\b.xls", windows));
  EXPECT_FALSE(has_wildcard("a*/b.xls", posix));
  EXPECT_TRUE(has_wildcard("a/b*", posix));

  // A separator is added only where one is needed. None goes after a bare drive, since "C:\b"
  // would name a file in the root and not in the drive's current folder. On Windows a slash
  // already there is kept as it is.
  EXPECT_EQ(join_path("a", "b", posix), "a/b");
  EXPECT_EQ(join_path("a/", "b", posix), "a/b");
  EXPECT_EQ(join_path("", "b", posix), "b");
  EXPECT_EQ(join_path("a", "b", windows), "a\\b");
  EXPECT_EQ(join_path("C:", "b", windows), "C:b");
  EXPECT_EQ(join_path("a/", "b", windows), "a/b");
}

TEST(json_strings, strings_keep_every_byte) {
  struct row {
    std::string text;
    text_form form;
    const char* json;
  };
  const text_form bytes_form = text_form::bytes;
  const text_form wide = text_form::wide_names;
  const row rows[] = {
      {"plain", bytes_form, "\"plain\""},
      {"a\"b\\c/d", bytes_form, "\"a\\\"b\\\\c/d\""},
      {std::string("\x01\n\t\r\x1f\x7f", 6), bytes_form, "\"\\u0001\\n\\t\\r\\u001f\x7f\""},
      {std::string("\0", 1), bytes_form, "\"\\u0000\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", bytes_form,
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xff", bytes_form, "\"\\udcff\""},
      {"a\xc3", bytes_form, "\"a\\udcc3\""},                      // cut short
      {"\xe2\x82\x41", bytes_form, "\"\\udce2\\udc82A\""},        // cut short, then valid
      {"\xc0\xaf", bytes_form, "\"\\udcc0\\udcaf\""},             // an overlong form
      {"\xe0\x80\xaf", bytes_form, "\"\\udce0\\udc80\\udcaf\""},  // an overlong form
      {"\xe0\x82\x80", bytes_form, "\"\\udce0\\udc82\\udc80\""},  // overlong, past U+007F
      {"\xf4\x90\x80\x80", bytes_form, "\"\\udcf4\\udc90\\udc80\\udc80\""},  // past U+10FFFF
      {"\x80\xc3\xa9", bytes_form, "\"\\udc80\xc3\xa9\""},                   // a lone continuation
      {"\xed\xa0\x80", bytes_form, "\"\\udced\\udca0\\udc80\""},             // a surrogate's form
      {"\xed\xa0\x80", wide, "\"\\ud800\""},
      {"x\xed\xbf\xbfy", wide, "\"x\\udfffy\""},
      {"\xff", wide, "\"\\udcff\""},
      {"C:\\caf\xc3\xa9", wide, "\"C:\\\\caf\xc3\xa9\""},
      // The line separators escaped, other C1 characters as they are.
      {"\xc2\x85\xe2\x80\xa8\xe2\x80\xa9\xc2\x9b", bytes_form, "\"\\u0085\\u2028\\u2029\xc2\x9b\""},
      {"\xe2\x80\xa8", wide, "\"\\u2028\""},
  };
  for (const row& r : rows) {
    std::string out;
    append_json_string(out, r.text, r.form);
    EXPECT_EQ(out, r.json) << r.text;
  }
}

TEST(json_strings, element_names_keep_lone_surrogates) {
  // A proper pair is joined and written as UTF-8: D83D DE00 is U+1F600, the four bytes F0 9F 98
  // 80. A surrogate without its partner is escaped as it stands. The b after \xd800 is spelled
  // \x62 because a plain b would be read as one more digit of the escape.
  const std::pair<std::u16string, const char*> rows[] = {
      {u"\x05SummaryInformation", "\"\\u0005SummaryInformation\""},
      {u"a\xd800\x62", "\"a\\ud800b\""},
      {u"\xdc00", "\"\\udc00\""},
      {u"\xd83d\xde00", "\"\xf0\x9f\x98\x80\""},
      {u"caf\x00e9", "\"caf\xc3\xa9\""},
      {u"q\"", "\"q\\\"\""},
      {u"\x0085\x2028\x2029\x009b", "\"\\u0085\\u2028\\u2029\xc2\x9b\""},
  };
  for (const auto& [name, json] : rows) {
    std::string out;
    append_json_string(out, name);
    EXPECT_EQ(out, json);
  }
}

// The text names paths with their controls escaped (printable_text).
TEST(printer, paths_are_shown_with_their_controls_escaped) {
  // A raw line feed would let a file's name start a line that looks like another workbook's
  // heading. The bytes C2 9B are the UTF-8 form of the control U+009B and are shown as the one
  // escape \x9B.
  const std::string input = "in/a\n== forged\x1b]2;t\x07\xc2\x9b.xls";
  const std::string shown = "in/a\\x0A== forged\\x1B]2;t\\x07\\x9B.xls";
  const std::string line = "not found: " + shown;
  workbook_outcome w;
  w.input = &input;
  // The outcome only points to the two strings, so they must outlive it. The input is given raw,
  // while the line is already escaped and has to come out unchanged.
  w.line = &line;
  report_text text;
  text_block(w, text);
  EXPECT_EQ(text.joined(), "== " + shown + "\n" + line + "\n");
  // Here 9B stands alone and is not valid UTF-8, yet it is shown just as the encoded control is.
  EXPECT_EQ(output_taken_line("o\x9b\x7f.clean.xls"),
            "output taken by another workbook: o\\x9B\\x7F.clean.xls");
}

TEST(printer, summary_counts_each_reason) {
  status_counts none{};
  // With nothing failed the brackets with the reasons are left out altogether.
  EXPECT_EQ(summary_line(none, 0, 0, 0),
            "rcdrop-batch: 0 cleaned, 0 not cleaned, 0.0 MB in, 0.0 MB out, 0.0 s\n");
  status_counts some{};
  some[static_cast<std::size_t>(run::workbook_status::cleaned)] = 1998;
  some[static_cast<std::size_t>(run::workbook_status::copy_failed)] = 1;
  some[static_cast<std::size_t>(run::workbook_status::not_found)] = 1;
  some[static_cast<std::size_t>(run::workbook_status::stopped)] = 3;
  // A megabyte is 1000000 bytes and figures are rounded to one decimal: 18949999 bytes lie just
  // below 18.95 MB and give 18.9. The failures add up to 1 + 1 + 3 = 5, and reasons with a count
  // of zero are not named.
  EXPECT_EQ(summary_line(some, 19400000, 18949999, 0.34),
            "rcdrop-batch: 1998 cleaned, 5 not cleaned (1 copy failed, 1 not found, "
            "3 stopped), 19.4 MB in, 18.9 MB out, 0.3 s\n");
  status_counts each{};
  // Each status but the first gets its own number as its count, so a reason printed with another's
  // count would show. The total is 1 + 2 + ... + 7 = 28; a status added to the enum changes both
  // the total and the expected list.
  for (std::size_t s = 1; s < run::workbook_status_count; ++s) each[s] = s;
  EXPECT_EQ(summary_line(each, 1500000, 0, 12),
            "rcdrop-batch: 0 cleaned, 28 not cleaned (1 copy failed, 2 not found, 3 open "
            "error, 4 open stream error, 5 create error, 6 output taken, 7 stopped), "
            "1.5 MB in, 0.0 MB out, 12.0 s\n");
}

TEST(printer, progress_says_what_can_be_said) {
  // Before any bytes are done there is no rate, and so no time left to give, even if workbooks
  // have been counted as in the second line.
  EXPECT_EQ(progress_line(0, 2000, 0, 1000, 0), "rcdrop-batch: 0 of 2000 workbooks");
  EXPECT_EQ(progress_line(5, 10, 0, 1000, 2), "rcdrop-batch: 5 of 10 workbooks");
  // The time left is the bytes still to do at the rate so far: 70.4 - 35.2 MB at 35.2 MB/s is 1 s.
  EXPECT_EQ(progress_line(120, 2000, 35200000, 70400000, 1),
            "rcdrop-batch: 120 of 2000 workbooks, 35.2 MB/s, 1 s left");
  // 999 MB at 1 MB/s are 999 s, or 16.65 minutes, shown as 17 min.
  EXPECT_EQ(progress_line(1, 3, 1000000, 1000000000, 1),
            "rcdrop-batch: 1 of 3 workbooks, 1.0 MB/s, 17 min left");
  // 3 MB in 2 s give 1.5 MB/s. With nothing left to do, the time left is dropped.
  EXPECT_EQ(progress_line(3, 3, 3000000, 3000000, 2), "rcdrop-batch: 3 of 3 workbooks, 1.5 MB/s");
}

TEST(printer, progress_is_drawn_at_most_ten_times_a_second) {
  // One pacer serves the whole sequence, since each answer depends on the last draw before it; the
  // order of the times matters.
  progress_pacer pacer;
  // The tenth of a second runs from the last draw and not from the last call: 0.1 is due although
  // 0.0999 was asked just before. After the draw at 0.35 the next is due from about 0.45; 0.451
  // keeps clear of rounding at the exact limit.
  const std::pair<double, bool> draws[] = {{0.0, true},   {0.05, false}, {0.0999, false},
                                           {0.1, true},   {0.15, false}, {0.35, true},
                                           {0.36, false}, {0.451, true}};
  for (const auto& [at, due] : draws) EXPECT_EQ(pacer.due(at), due) << at;
}

TEST(command_line, command_lines) {
  struct row {
    std::vector<std::string> args;
    command expected;
    const char* error;  // a part of it
  };
  // --help answers before the unknown option after it is looked at, and "--" turns what follows
  // into paths. An option that takes a value takes the next argument whatever it is, so
  // "--leave-out a" leaves no PATH. "--jobs=" does have a value, an empty one, and fails as a
  // number. In element names \400 is octal for 256, too large for a byte, and ED A0 80 is a
  // surrogate's form, which UTF-8 does not allow.
  const row rows[] = {
      {{"--delete-all", "a"}, command::clean, ""},
      {{"--list", "l.ini", "a", "b"}, command::clean, ""},
      {{"--list=l.ini", "--jobs=3", "--json", "-0", "-"}, command::clean, ""},
      {{"--delete-all", "--", "--json", "-0"}, command::clean, ""},
      {{"--help", "--bogus"}, command::help, ""},
      {{"--version"}, command::version, ""},
      {{"a"}, command::usage_error, "--list FILE or --delete-all is needed"},
      {{"--list", "l", "--delete-all", "a"}, command::usage_error, "exclude each other"},
      {{"--delete-all"}, command::usage_error, "no PATH given"},
      {{"--delete-all", "--bogus", "a"}, command::usage_error, "unknown option --bogus"},
      {{"--delete-all", "-d", "a"}, command::usage_error, "unknown option -d"},
      {{"--delete-all", "a", "--jobs"}, command::usage_error, "--jobs needs a value"},
      {{"--delete-all", "--jobs", "0", "a"}, command::usage_error, "from 1 to 128"},
      {{"--delete-all", "--jobs", "128", "a"}, command::clean, ""},
      {{"--delete-all", "--jobs", "129", "a"}, command::usage_error, "not 129"},
      {{"--delete-all", "--jobs", "2x", "a"}, command::usage_error, "not 2x"},
      {{"--delete-all", "--jobs=", "a"}, command::usage_error, "--jobs takes"},
      {{"--list=", "a"}, command::usage_error, "--list needs a file"},
      {{"--delete-all", "--out-dir", "", "a"}, command::usage_error, "needs a folder"},
      {{"--json=1", "a"}, command::usage_error, "unknown option --json=1"},
      {{"--survey", "a"}, command::survey, ""},
      {{"--survey", "--list", "l", "--json", "a"}, command::survey, ""},
      {{"--survey", "--delete-all", "--out-dir", "o", "a"}, command::usage_error, "writes nothing"},
      {{"--survey", "--list", "l", "--delete-all", "a"},
       command::usage_error,
       "exclude each other"},
      {{"--delete-all", "--leave-out", "a"}, command::usage_error, "no PATH given"},
      {{"--delete-all", "--leave-out=", "a"}, command::usage_error, "--leave-out needs a name"},
      {{"--delete-all", "--leave-out", "\\q", "a"}, command::usage_error, "a backslash begins"},
      {{"--delete-all", "--leave-out", "\\x5", "a"}, command::usage_error, "a backslash begins"},
      {{"--delete-all", "--leave-out", "\\400", "a"}, command::usage_error, "a backslash begins"},
      {{"--delete-all", "--leave-out", "ab\\", "a"}, command::usage_error, "a backslash begins"},
      {{"--delete-all", "--leave-out", "\xC3(", "a"}, command::usage_error, "UTF-8"},
      {{"--delete-all", "--leave-out", "\xED\xA0\x80", "a"}, command::usage_error, "UTF-8"},
  };
  for (const row& r : rows) {
    // Fresh options for each row, so that nothing asked for in one row reaches the next.
    options asked;
    std::string error;
    EXPECT_EQ(parse_arguments(r.args, asked, error), r.expected) << r.args[0];
    // Looks for a part of the message. An empty part is found in any text, so those rows rest on
    // the command alone.
    EXPECT_NE(error.find(r.error), std::string::npos) << error;
  }

  options asked;
  std::string error;
  // Mixes both ways of giving a value, "--list l.ini" and "--out-dir=o", with options between and
  // after paths. The last argument stands behind "--", so it ends up among the paths and json
  // stays false.
  ASSERT_EQ(parse_arguments({"--list", "l.ini", "--out-dir=o", "-0", "--jobs", "7", "x.xls", "-",
                             "--", "--json"},
                            asked, error),
            command::clean);
  EXPECT_EQ(asked.list_file, "l.ini");
  EXPECT_FALSE(asked.delete_all);
  EXPECT_EQ(asked.out_dir, "o");
  EXPECT_TRUE(asked.nul_separated);
  EXPECT_FALSE(asked.json);
  EXPECT_EQ(asked.jobs, 7u);
  EXPECT_EQ(asked.paths, (std::vector<std::string>{"x.xls", "-", "--json"}));

  // Element names: escapes, UTF-8, each name once, --drop-properties's two.
  const std::pair<const char*, std::u16string> names[] = {
      {"\\005SummaryInformation", u"\x05SummaryInformation"},
      {"\\x05x\\x7f\\\\", u"\x05x\x7f\\"},
      {"\\377\\xFF\\xfe", u"\xff\xff\xfe"},
      {"\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80", u"\u00e9t\u00e9 \U0001F600"},
  };
  // An escape gives one UTF-16 unit and not a byte of UTF-8: \377 and \xFF are both U+00FF. \x
  // takes exactly two digits, so the x after \x05 is a letter of the name. Typed UTF-8 is decoded,
  // and U+1F600 becomes a surrogate pair.
  for (const auto& [typed, name] : names) {
    options named;
    ASSERT_EQ(parse_arguments({"--leave-out", typed, "--delete-all", "a"}, named, error),
              command::clean)
        << error;
    EXPECT_EQ(named.leave_out, std::vector<std::u16string>{name}) << typed;
    EXPECT_TRUE(named.leave_out_asked);
  }
  options twice;
  // The names from --drop-properties overlap with the one typed and with its own second use. Each
  // name is kept once, at the place where it was first asked for.
  ASSERT_EQ(parse_arguments({"--drop-properties", "--leave-out", "\\x05SummaryInformation",
                             "--drop-properties", "--delete-all", "a"},
                            twice, error),
            command::clean);
  // The second literal is split after \x05 because the D that follows is a hexadecimal digit and
  // would be read as part of the escape.
  EXPECT_EQ(twice.leave_out, (std::vector<std::u16string>{u"\x05SummaryInformation",
                                                          u"\x05"
                                                          u"DocumentSummaryInformation"}));

  // Without --jobs no exact number is expected, just one within the range that --jobs itself
  // accepts.
  options defaults;
  ASSERT_EQ(parse_arguments({"--delete-all", "a"}, defaults, error), command::clean);
  EXPECT_GE(defaults.jobs, 1u);
  EXPECT_LE(defaults.jobs, 128u);
}

}  // namespace
}  // namespace rcdrop::test

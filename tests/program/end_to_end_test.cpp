// The built tool, run as a child process in a fresh directory: its standard
// output exactly, nothing on standard error, exit status 0, the input untouched.
//
// RCDROP_BIN overrides the binary, RCDROP_RUNNER (e.g. "wine") prefixes the
// command, RCDROP_CRLF=1 expects CR LF line ends. Cases that need POSIX file
// system features skip themselves when a runner is set.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "kit/biff_records.h"
#include "kit/case_names.h"
#include "kit/documents.h"
#include "kit/scratch_dir.h"
#include "run/rcdrop_main.h"
#include "storage/cfb_format.h"

namespace rcdrop::test {
namespace {

namespace fs = std::filesystem;
namespace cfb = storage::cfb;

// Held as strings so that they compare with the snapshot's keys and join into paths and messages.
// Namespace-scope objects of one file are initialised in the order they are defined, and
// link_cases below reads output_name while it is being built, so this definition has to stay above
// it.
const std::string output_name = run::output_file_name;
const std::string list_name = run::target_list_name;

// GoogleTest builds a new fixture object for each test, so each one starts in an empty folder. A
// test puts its list file and input there, calls run, which makes the checks common to all runs,
// and then looks at the returned text or at output_contents.
class tool_dir : public ::testing::Test {
 protected:
  // Runs the tool and checks what holds for every run: exit status 0, empty
  // standard error, and every file that was there before (other than the
  // output) byte for byte as it was.
  run_result run(const std::vector<std::string>& args) {
    // run_tool_in keeps its capture files beside dir_, not in it, so they show in neither
    // snapshot.
    const auto before = snapshot(dir_);
    run_result r = run_tool_in(dir_, args);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    const auto after = snapshot(dir_);
    // The loop goes over the files that were there before, so a file the tool adds passes
    // unnoticed here; tests that care about the output look for it themselves.
    for (const auto& [name, data] : before) {
      // The output name may normally be rewritten. When it also holds the input's bytes the
      // exemption is lifted, and an overwritten or removed input fails the test.
      if (name == output_name && !output_is_input_) continue;
      auto it = after.find(name);
      EXPECT_TRUE(it != after.end() && it->second == data) << name << " changed";
    }
    return r;
  }

  // A failed ASSERT returns from this helper alone, not from the test that called it; the test
  // goes on, already marked as failed.
  void write_book(const std::string& name, const bytes& workbook,
                  const std::vector<element>& others = {}) {
    ASSERT_TRUE(write_document((dir_ / name).string(), &workbook, others));
  }

  // GoogleTest's ASSERT macros need a function returning void, so an unreadable output is recorded
  // with EXPECT, and the caller still gets c, whatever was read into it.
  document_contents output_contents() {
    document_contents c;
    EXPECT_TRUE(read_document((dir_ / output_name).string(), c)) << "output unreadable";
    return c;
  }

  // Must stay declared before dir_: members are initialised in declaration order, and dir_ is
  // copied from scratch_.path().
  scratch_dir scratch_;
  const fs::path dir_ = scratch_.path();
  // Set this before run when the output name is the input itself or a hard link of it; run reads
  // it only after the tool has ended, to decide whether that name is compared.
  bool output_is_input_ = false;
};

// Types 09 0A 3C 41 E1 FC; the CONTINUE follows E1.
bytes small_book() {
  // Since the 3C record comes straight after E1 it goes when E1 goes, so tests that target E1
  // expect both 00E1 and 003C to be missing from the copy.
  return cat({bof(), e1, rec_n(0x003C, 2), rec_n(0x0041, 2), rec_n(0x00FC, 4), eof()});
}
// The report lists types in ascending order, not stream order: the stream runs 09, E1, 3C, 41, FC,
// 0A.
const std::string small_seen = "record:\n09 0A 3C 41 E1 FC\n";

// ---------------------------------------------------------------------------
// Command line and opening failures, and the list file.

struct run_case {
  // One run of the tool that is judged by its printed text and by whether an output file exists
  // afterwards. The name also stands for the case in failure messages, through PrintTo.
  const char* name;
  std::vector<std::string> args;
  std::optional<std::string> list_file;  // none: no rcdrop.ini
  // Runs after the list file is written; a null one is skipped. It may make the input, or put
  // something else under the list file's name.
  std::function<void(const fs::path&)> setup;
  // Written with plain LF; the test passes it through line_ends before comparing.
  std::string expected;
  // Checked in both directions: a refused run must leave no output behind, and an accepted one
  // must leave it.
  bool output_created;
};

// Returns void so that ASSERT_TRUE can be used in it. As with any such helper, a failure does not
// stop the caller.
void put_small_book(const fs::path& dir, const std::string& name) {
  const bytes b = small_book();
  ASSERT_TRUE(write_document((dir / name).string(), &b));
}

// A small book whose "Workbook" directory entry is given another type byte.
void put_book_with_workbook_type(const fs::path& dir, const std::string& name, char type) {
  // Starts from a sound document and changes one byte of it, so that the entry's type is the one
  // thing wrong with the file.
  put_small_book(dir, name);
  std::ifstream in(dir / name, std::ios::binary);
  std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Closed before write_file opens the same path again below.
  in.close();
  const std::u16string wanted = u"Workbook";
  std::size_t found = 0;
  // Looks at every entry-sized slot after the header instead of following the sector chain to the
  // directory. This works because sectors start at multiples of the entry size, so each directory
  // entry falls exactly on a step of the scan.
  for (std::size_t at = cfb::header_size; at + cfb::dir_entry_size <= file.size();
       at += cfb::dir_entry_size) {
    // The name length counts bytes and includes the terminating NUL: "Workbook" has 8 UTF-16
    // units, plus 1, times 2 bytes, which gives 18. The field is little-endian, so its second byte
    // is 0.
    bool same = file[at + cfb::dir::name_length] == 18 && file[at + cfb::dir::name_length + 1] == 0;
    // The name lies at the start of the entry, low byte first, so unit k sits at 2k with a zero
    // high byte after it. The loop stops at the first mismatch.
    for (std::size_t k = 0; same && k < wanted.size(); ++k)
      same = file[at + 2 * k] == static_cast<char>(wanted[k]) && file[at + 2 * k + 1] == 0;
    if (same) {
      file[at + cfb::dir::type] = type;
      ++found;
    }
  }
  // No match would leave the book sound, and two would mean that stream data was taken for an
  // entry. Either way the case would test something else, so the file is not rewritten.
  ASSERT_EQ(found, 1u);
  write_file(dir / name, file);
}

// The name is captured by value: the returned function is stored in a table and called long after
// the argument here is gone.
auto with_book(const std::string& name) {
  return [name](const fs::path& dir) { put_small_book(dir, name); };
}

// 256 letters and the 4 of ".xls" make 260 characters, the longest path accepted; the next
// constant is one longer. The accepted one names no file, so getting as far as "not found" shows
// that the length check let it through.
const std::string long_name_260 = std::string(256, 'p') + ".xls";
const std::string long_name_261 = std::string(257, 'p') + ".xls";

// Each argument is either empty or a list ending in its own line end. The leading line ends here
// make the blank lines between tables, so ("E1\n", "") gives a target table with one line and a
// deleted table with none.
std::string small_report(const std::string& targets, const std::string& deleted) {
  return small_seen + "\ntarget:\n" + targets + "\ndeleted:\n" + deleted;
}

// One case to a few lines, as a table reads.
// clang-format off
const std::vector<run_case> run_cases = {
    {"no_argument_prints_usage", {}, "E1\n", nullptr, "rcdrop input_file\n", false},
    {"path_of_260_characters_is_accepted", {long_name_260}, "E1\n", nullptr,
     "not found: " + long_name_260 + "\n", false},
    {"path_of_261_characters_is_refused", {long_name_261}, "E1\n", nullptr,
     "invalid path: " + long_name_261 + "\n", false},
    {"missing_list_file", {"in.xls"}, std::nullopt, with_book("in.xls"), "ini file not found.\n",
     false},
    {"missing_list_file_checked_before_input", {"missing.xls"}, std::nullopt, nullptr,
     "ini file not found.\n", false},
    {"list_file_that_is_a_directory",
     {"in.xls"}, std::nullopt,
     [](const fs::path& d) {
       // The input is good, so the message can come only from the list file's name being taken by
       // a folder.
       put_small_book(d, "in.xls");
       fs::create_directory(d / list_name);
     },
     "ini file not found.\n", false},
    {"input_not_found", {"missing.xls"}, "E1\n", nullptr, "not found: missing.xls\n", false},
    {"input_is_a_directory", {"folder"}, "E1\n",
     [](const fs::path& d) { fs::create_directory(d / "folder"); }, "not found: folder\n", false},
    {"input_not_a_compound_document", {"plain.xls"}, "E1\n",
     [](const fs::path& d) { write_file(d / "plain.xls", "just some text, not a workbook\n"); },
     "open error: plain.xls\n", false},
    {"empty_input_file", {"empty.xls"}, "E1\n",
     [](const fs::path& d) { write_file(d / "empty.xls", ""); }, "open error: empty.xls\n", false},
    {"compound_document_without_workbook", {"nobook.xls"}, "E1\n",
     [](const fs::path& d) {
       // The null pointer leaves out the "Workbook" stream. The document itself is sound, so
       // opening it succeeds and the failure comes at the stream.
       ASSERT_TRUE(write_document((d / "nobook.xls").string(), nullptr,
                                  {{u"Book", false, bytes(64, 1), {}}}));
     },
     "open stream error: nobook.xls\n", false},
    // A document that opens but whose "Workbook" is no stream.
    {"workbook_entry_unused", {"unused.xls"}, "E1\n",
     [](const fs::path& d) { put_book_with_workbook_type(d, "unused.xls", 0); },
     "open stream error: unused.xls\n", false},
    {"workbook_entry_of_unknown_type", {"unknown.xls"}, "E1\n",
     [](const fs::path& d) { put_book_with_workbook_type(d, "unknown.xls", 3); },
     "open stream error: unknown.xls\n", false},
    {"workbook_that_is_a_storage", {"storagebook.xls"}, "E1\n",
     [](const fs::path& d) {
       // No workbook stream is written beside it, so the storage is the sole holder of the name
       // "Workbook".
       const element inner{u"inner", false, bytes(64, 1), {}};
       ASSERT_TRUE(write_document((d / "storagebook.xls").string(), nullptr,
                                  {{u"Workbook", true, {}, {inner}}}));
     },
     "open stream error: storagebook.xls\n", false},
    {"path_with_spaces_is_one_argument", {"my book.xls"}, "E1\n", with_book("my book.xls"),
     small_report("E1\n", "E1\n"), true},

    // The switch.
    {"switch_d_needs_no_list_file", {"in.xls", "/d"}, std::nullopt, with_book("in.xls"),
     small_seen + "\ndeleted:\n41\n", true},
    {"switch_upper_d", {"in.xls", "/D"}, std::nullopt, with_book("in.xls"),
     small_seen + "\ndeleted:\n41\n", true},
    {"switch_d_ignores_list_file", {"in.xls", "/d", "extra"}, "FC\n", with_book("in.xls"),
     small_seen + "\ndeleted:\n41\n", true},
    {"dash_d_is_no_switch", {"in.xls", "-d"}, std::nullopt, with_book("in.xls"),
     "ini file not found.\n", false},
    {"double_d_is_no_switch", {"in.xls", "/dd"}, std::nullopt, with_book("in.xls"),
     "ini file not found.\n", false},
    {"bare_d_is_no_switch", {"in.xls", "d"}, std::nullopt, with_book("in.xls"),
     "ini file not found.\n", false},
    {"slash_x_is_no_switch", {"in.xls", "/x"}, std::nullopt, with_book("in.xls"),
     "ini file not found.\n", false},
    {"switch_only_as_second_argument", {"in.xls", "x", "/d"}, std::nullopt, with_book("in.xls"),
     "ini file not found.\n", false},

    // The list file.
    {"list_lower_case_between_spaces", {"in.xls"}, "  e1  \n", with_book("in.xls"),
     small_report("E1\n", "E1\n"), true},
    {"list_digits_apart", {"in.xls"}, "e 1\n", with_book("in.xls"), small_report("E1\n", "E1\n"),
     true},
    {"list_several_lines_and_repeats", {"in.xls"}, "E1\nfc\n41\nE1\n", with_book("in.xls"),
     small_report("41 E1 FC\n", "41 E1 FC\n"), true},
    {"list_malformed_lines_set_nothing", {"in.xls"},
     "E\n0E10\n0xE1\nEG\n\tE1\nE1 remark\n\n   \nG1\n\xc3\xa9" "1\n", with_book("in.xls"),
     small_report("", ""), true},
    {"list_empty_file", {"in.xls"}, "", with_book("in.xls"), small_report("", ""), true},
    {"list_long_line_is_two_pieces", {"in.xls"}, std::string(79, ' ') + "E1\n",
     with_book("in.xls"), small_report("E1\n", "E1\n"), true},
    {"list_piece_boundary_splits_digits", {"in.xls"}, std::string(78, ' ') + "E1\n",
     with_book("in.xls"), small_report("", ""), true},
    {"list_always_kept_types_cleared", {"in.xls"}, "09\n0A\n12\n13\n2F\n85\n87\n",
     with_book("in.xls"), small_report("", ""), true},
    {"list_continue_alone_deletes_nothing", {"in.xls"}, "3C\n", with_book("in.xls"),
     small_report("3C\n", ""), true},
    {"list_ctrl_z_ends_file", {"in.xls"}, "41\x1a\nE1\n", with_book("in.xls"),
     small_report("41\n", "41\n"), true},
    {"list_last_line_without_line_end", {"in.xls"}, "41\nE1", with_book("in.xls"),
     small_report("41 E1\n", "41 E1\n"), true},
    {"list_crlf_line_ends", {"in.xls"}, "E1\r\n41\r\n\x1a", with_book("in.xls"),
     small_report("41 E1\n", "41 E1\n"), true},
    // Only the bytes up to a NUL count in a piece, as with a C string buffer.
    {"list_nul_ends_piece", {"in.xls"}, std::nullopt,
     [](const fs::path& d) {
       put_small_book(d, "in.xls");
       // The length is given because a string built from the bare literal would end at the first
       // NUL. The 10 bytes are E1, NUL, FC, LF, 41, NUL, LF: FC lies behind a NUL and is not read
       // as a target, while 41 before one still counts.
       write_file(d / list_name, std::string("E1\0FC\n41\0\n", 10));
     },
     small_report("41 E1\n", "41 E1\n"), true},
};
// clang-format on

void PrintTo(const run_case& c, std::ostream* os) { *os << c.name; }

// Joins the fixture to a table, so that each row runs as a test of its own in its own folder.
class run_table : public tool_dir, public ::testing::WithParamInterface<run_case> {};

// The folder is complete before the tool starts: list file first, then the row's setup, which can
// therefore supply its own list file when the row gives none.
TEST_P(run_table, prints_as_expected) {
  const run_case& c = GetParam();
  if (c.list_file) write_file(dir_ / list_name, *c.list_file);
  if (c.setup) c.setup(dir_);
  const run_result r = run(c.args);
  EXPECT_EQ(r.out, line_ends(c.expected));
  EXPECT_EQ(fs::exists(dir_ / output_name), c.output_created);
}

INSTANTIATE_TEST_SUITE_P(cases, run_table, ::testing::ValuesIn(run_cases), case_name{});

// ---------------------------------------------------------------------------
// Copies: report, output "Workbook" stream, elements carried over.

struct copy_case {
  // One conversion of a workbook that can be opened: the report and the resulting "Workbook"
  // stream are both compared in full.
  const char* name;
  std::vector<std::string> args;
  std::optional<std::string> list_file;
  // The content of the input's "Workbook" stream, not a whole file; write_book wraps it in a
  // document.
  bytes input;
  std::string expected;
  // Compared byte for byte, so positions stored in BOUNDSHEET and INDEX must already be the
  // shifted ones.
  bytes expected_workbook;
};

// 20 distinct low bytes: 09 0A and 10..21.
bytes twenty_types() {
  // 10 to 21 hexadecimal is 18 types; with 09 from the BOF and 0A from the EOF that makes 20,
  // exactly one full line of the report.
  bytes b = bof();
  for (std::uint16_t t = 0x10; t <= 0x21; ++t) b = cat({b, rec_n(t, 1)});
  return cat({b, eof()});
}
bytes twenty_one_types() {
  bytes b = twenty_types();
  // Cuts off the closing EOF, a bare 4-byte header, so that the 21st type goes inside the
  // substream and a new EOF closes it.
  b.resize(b.size() - 4);
  return cat({b, rec_n(0x00FF, 10), eof()});
}
// Works out an expected stream apart from the tool's own code. It does not adjust stored
// positions, so it suits streams without BOUNDSHEET or INDEX, and it does not link a CONTINUE to
// its record, so callers name 003C themselves. Each record's data must lie wholly within the
// stream.
bytes without_types(const bytes& stream, std::initializer_list<std::uint16_t> types) {
  bytes out;
  for (std::size_t p = 0; p + 4 <= stream.size();) {
    // Header fields are little-endian: bytes FF 00 0A 00 are type 00FF with length 10, a record of
    // 14 bytes in all.
    const std::size_t len = stream[p + 2] | (stream[p + 3] << 8);
    const std::uint16_t type = static_cast<std::uint16_t>(stream[p] | (stream[p + 1] << 8));
    bool drop = false;
    // Compares the full 16-bit type, whereas the report shows just the low byte.
    for (std::uint16_t t : types) drop = drop || t == type;
    if (!drop) out.insert(out.end(), stream.begin() + p, stream.begin() + p + 4 + len);
    p += 4 + len;
  }
  return out;
}

const std::string twenty_line = "09 0A 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F 20 21\n";

// Offsets of the worked example: BOF 0, E1 20, BOUNDSHEET 26, EOF 42, BOF 46,
// INDEX 66, DBCELL 90, EOF 98.
bytes worked_example() {
  // The stored positions must agree with the layout: 46 is the second BOF and 90 the DBCELL. The
  // whole is 102 bytes, and removing the 6 bytes of E1 moves both targets down by 6, to 40 and 84.
  return cat({bof(), e1, boundsheet(46), eof(), bof(), index_rec({90}), dbcell(), eof()});
}

// One case to a few lines, as a table reads.
// clang-format off
const std::vector<copy_case> copy_cases = {
    {"worked_example", {"in.xls"}, "E1\n", worked_example(),
     "record:\n09 0A 0B 85 D7 E1\n\ntarget:\nE1\n\ndeleted:\nE1\n",
     cat({bof(), boundsheet(40), eof(), bof(), index_rec({84}), dbcell(), eof()})},
    {"nothing_targeted", {"in.xls"}, "", small_book(),
     small_seen + "\ntarget:\n\ndeleted:\n", small_book()},
    {"twenty_entries_fill_one_line", {"in.xls"}, "", twenty_types(),
     "record:\n" + twenty_line + "\ntarget:\n\ndeleted:\n", twenty_types()},
    {"twenty_one_entries_take_two_lines", {"in.xls"}, "ff\n", twenty_one_types(),
     "record:\n" + twenty_line + "FF\n\ntarget:\nFF\n\ndeleted:\nFF\n",
     without_types(twenty_one_types(), {0x00FF})},
    {"delete_all_leaves_out_target_table", {"in.xls", "/d"}, std::nullopt, twenty_one_types(),
     "record:\n" + twenty_line + "FF\n\ndeleted:\n16 1A 1B 1C 1F 20\n",
     without_types(twenty_one_types(), {0x16, 0x1A, 0x1B, 0x1C, 0x1F, 0x20})},
    {"empty_workbook_stream", {"in.xls"}, "E1\n", {}, "record:\n\ntarget:\nE1\n\ndeleted:\n", {}},
    {"first_record_not_bof", {"in.xls"}, "E1\n", cat({e1, bof(), eof()}),
     "record:\n\ntarget:\nE1\n\ndeleted:\n", {}},
    {"tail_after_last_eof", {"in.xls"}, "E1\n", cat({bof(), e1, eof(), bytes(200, 0)}),
     "record:\n09 0A E1\n\ntarget:\nE1\n\ndeleted:\nE1\n", cat({bof(), eof()})},
    {"stream_ends_inside_substream", {"in.xls"}, "E1\n", cat({bof(), e1, rec_n(0x00FC, 2)}),
     "read biff error.\nrecord:\n09 E1 FC\n\ntarget:\nE1\n\ndeleted:\nE1\n",
     cat({bof(), rec_n(0x00FC, 2)})},
    {"record_length_error", {"in.xls"}, "E1\n", cat({bof(), rec_n(0x00FC, 12289), eof()}),
     "record length error: 252, 12289\nread biff error.\nrecord:\n09\n\ntarget:\nE1\n\ndeleted:\n",
     bof()},
    {"record_length_12288", {"in.xls"}, "E1\n", cat({bof(), rec_n(0x00FC, 12288, 7), e1, eof()}),
     "record:\n09 0A E1 FC\n\ntarget:\nE1\n\ndeleted:\nE1\n",
     cat({bof(), rec_n(0x00FC, 12288, 7), eof()})},
    {"sheet_error", {"in.xls"}, "E1\n", cat({bof(), boundsheet(4000), eof(), bof(), eof()}),
     "sheet error.\nread biff error.\nrecord:\n09 0A 85\n\ntarget:\nE1\n\ndeleted:\n",
     cat({bof(), boundsheet(4000), eof()})},
    {"embedded_chart_in_sheet", {"in.xls"}, "E1\n",
     cat({bof(), boundsheet(46), e1, eof(), bof(), index_rec({120}), bof(), rec_n(0x1001, 2),
          eof(), dbcell(), eof()}),
     "record:\n01 09 0A 0B 85 D7 E1\n\ntarget:\nE1\n\ndeleted:\nE1\n",
     cat({bof(), boundsheet(40), eof(), bof(), index_rec({114}), bof(), rec_n(0x1001, 2), eof(),
          dbcell(), eof()})},
    {"encrypted_workbook", {"in.xls"}, "E1\n",
     cat({bof(), e1, rec_n(0x002F, 54), e1, eof()}),
     "encrypted workbook: nothing deleted.\nrecord:\n09 0A 2F E1\n\ntarget:\nE1\n\ndeleted:\nE1\n",
     cat({bof(), rec_n(0x002F, 54), e1, eof()})},
};
// clang-format on

void PrintTo(const copy_case& c, std::ostream* os) { *os << c.name; }

class copy_table : public tool_dir, public ::testing::WithParamInterface<copy_case> {};

// The stream's presence is asserted before at() is called, which would otherwise throw on a
// missing name.
TEST_P(copy_table, reports_and_writes) {
  const copy_case& c = GetParam();
  if (c.list_file) write_file(dir_ / list_name, *c.list_file);
  write_book("in.xls", c.input);
  const run_result r = run(c.args);
  EXPECT_EQ(r.out, line_ends(c.expected));
  const document_contents out = output_contents();
  ASSERT_EQ(out.count("Workbook"), 1u);
  EXPECT_EQ(out.at("Workbook"), c.expected_workbook);
}

INSTANTIATE_TEST_SUITE_P(cases, copy_table, ::testing::ValuesIn(copy_cases), case_name{});

// Checks the two moved positions one by one, so that a failure names the wrong field rather than
// two unequal streams.
TEST_F(tool_dir, worked_example_fields) {
  write_file(dir_ / list_name, "E1\n");
  write_book("in.xls", worked_example());
  run({"in.xls"});
  const bytes w = output_contents()["Workbook"];
  // 102 bytes less the 6 of E1. Asserted first, because the reads below need a stream this long.
  ASSERT_EQ(w.size(), 96u);
  // The BOUNDSHEET now starts at 20, and its position field follows the 4-byte header.
  EXPECT_EQ(u32_at(w, 24), 40u);
  // The INDEX has moved from 66 to 60; its DBCELL position lies 20 bytes into the record, header
  // included.
  EXPECT_EQ(u32_at(w, 80), 84u);
}

// Names on both sides of the rule: a storage and a stream that begin with "MBD", then near misses
// in lower case, with a letter in front, and one letter short. The sizes lie on both sides of the
// 4096 bytes below which the format keeps a stream in the mini stream, so both kinds of storage
// are copied.
std::vector<element> other_elements() {
  return {
      {u"\x05SummaryInformation", false, bytes(300, 0x53), {}},
      {u"MBD0001A2B3",
       true,
       {},
       {{u"\x01Ole", false, bytes(20, 1), {}}, {u"CONTENTS", false, bytes(5000, 2), {}}}},
      {u"MBDstream", false, bytes(10, 3), {}},
      {u"mbd0001", false, bytes(70, 4), {}},
      {u"XMBD", false, bytes(9000, 5), {}},
      {u"MB", false, bytes(3, 6), {}},
      {u"_VBA_PROJECT_CUR", true, {}, {{u"PROJECT", false, bytes(100, 7), {}}}},
  };
}

// The expected contents come from reading the input back with the same reader, so names and data
// on both sides have the same form. Comparing whole maps also catches an element that should not
// be there.
TEST_F(tool_dir, elements_carried_over_except_mbd) {
  write_file(dir_ / list_name, "E1\n");
  write_book("in.xls", small_book(), other_elements());
  document_contents input;
  ASSERT_TRUE(read_document((dir_ / "in.xls").string(), input));
  run({"in.xls"});

  document_contents expected = input;
  for (auto it = expected.begin(); it != expected.end();) {
    // rfind from position 0 can match only at the start, so this is a prefix test: "XMBD" stays.
    // erase returns the next valid iterator, which keeps the loop sound while entries go.
    it = it->first.rfind("MBD", 0) == 0 ? expected.erase(it) : std::next(it);
  }
  expected["Workbook"] = without_types(small_book(), {0x00E1, 0x003C});
  EXPECT_EQ(output_contents(), expected);
}

// The stream has no closing EOF, which makes the run report a read error. The records read up to
// there are still written, without E1, but not one of the other elements follows, not even those a
// good run would copy.
TEST_F(tool_dir, no_elements_carried_over_after_failure) {
  write_file(dir_ / list_name, "E1\n");
  const bytes truncated = cat({bof(), e1, rec_n(0x00FC, 4)});
  write_book("in.xls", truncated, other_elements());
  const run_result r = run({"in.xls"});
  EXPECT_EQ(r.out,
            line_ends("read biff error.\nrecord:\n09 E1 FC\n\ntarget:\nE1\n\ndeleted:\nE1\n"));
  const document_contents expected = {{"Workbook", cat({bof(), rec_n(0x00FC, 4)})}};
  EXPECT_EQ(output_contents(), expected);
}

TEST_F(tool_dir, existing_output_is_replaced) {
  write_file(dir_ / list_name, "E1\n");
  // Plain text, which is no compound document, so reading the output back succeeds only if it was
  // replaced.
  write_file(dir_ / output_name, "old contents");
  write_book("in.xls", small_book());
  run({"in.xls"});
  EXPECT_EQ(output_contents()["Workbook"], without_types(small_book(), {0x00E1, 0x003C}));
}

// ---------------------------------------------------------------------------
// An input that is also the output must survive.

TEST_F(tool_dir, input_named_as_output_is_refused) {
  write_file(dir_ / list_name, "E1\n");
  write_book(output_name, small_book());
  // Makes run compare the file under the output name too; without it, a destroyed input would go
  // unnoticed.
  output_is_input_ = true;
  const run_result r = run({output_name});
  EXPECT_EQ(r.out, line_ends("create output_file error.\n"));
}

// One way for the input and the output name to meet through links, or an unusual name; the test
// shows that the input's bytes outlive the run.
struct link_case {
  const char* name;
  std::function<void(const fs::path&)> make;  // links between in.xls and the output name
  std::string input;                          // argument
  // True where the output name is a regular file holding the input's bytes. It is false for an
  // output that is a symlink, since snapshot passes over links and the input is checked under its
  // own name.
  bool output_is_input;
  std::string expected;
};

const std::vector<link_case> link_cases = {
    {"input_is_symlink_to_output",
     [](const fs::path& d) {
       put_small_book(d, output_name);
       // A relative target is resolved from the link's own folder, so it need not contain the
       // scratch path.
       fs::create_symlink(output_name, d / "link.xls");
     },
     "link.xls", true, "create output_file error.\n"},
    {"output_is_symlink_to_input",
     [](const fs::path& d) {
       put_small_book(d, "in.xls");
       fs::create_symlink("in.xls", d / output_name);
     },
     "in.xls", false, "create output_file error.\n"},
    {"output_is_hard_link_of_input",
     [](const fs::path& d) {
       put_small_book(d, "in.xls");
       // Both names are regular files with the same data, so a comparison of paths alone could not
       // tell that they are one file.
       fs::create_hard_link(d / "in.xls", d / output_name);
     },
     "in.xls", true, "create output_file error.\n"},
    {"input_through_directory_symlink",
     [](const fs::path& d) {
       put_small_book(d, output_name);
       // "here" leads back to the folder itself, so "here/" and the output name reach the same
       // file by another spelling. The snapshot does not loop, because the directory iterator does
       // not follow links by default.
       fs::create_directory_symlink(".", d / "here");
     },
     "here/" + output_name, true, "create output_file error.\n"},
    // Names are bytes here: a non-UTF-8 name reaches the file system unchanged.
    {"non_ascii_name_passes_as_bytes",
     [](const fs::path& d) { put_small_book(d, "b\xf6k \xc3\xa9.xls"); }, "b\xf6k \xc3\xa9.xls",
     false, small_report("E1\n", "E1\n")},
};

// GoogleTest finds this by argument lookup and prints the case's name; without it a failure would
// show the struct as raw bytes.
void PrintTo(const link_case& c, std::ostream* os) { *os << c.name; }

class link_table : public tool_dir, public ::testing::WithParamInterface<link_case> {};

TEST_P(link_table, input_survives) {
  const link_case& c = GetParam();
  write_file(dir_ / list_name, "E1\n");
  c.make(dir_);
  // Must come before run, which consults the flag.
  output_is_input_ = c.output_is_input;
  const run_result r = run({c.input});
  EXPECT_EQ(r.out, line_ends(c.expected));
}

INSTANTIATE_TEST_SUITE_P(cases, link_table, ::testing::ValuesIn(link_cases), case_name{});

// Here the link leads to an unrelated file, so the run goes ahead, unlike the case where it leads
// to the input. The link itself must be replaced by a real file; writing through it would destroy
// other.txt.
TEST_F(tool_dir, symlinked_output_target_left_alone) {
  write_file(dir_ / list_name, "E1\n");
  put_small_book(dir_, "in.xls");
  write_file(dir_ / "other.txt", "keep me");
  fs::create_symlink("other.txt", dir_ / output_name);
  run({"in.xls"});
  // run does not look at this name, since snapshot leaves out links and the output is exempt, so
  // the replacement is checked here.
  EXPECT_FALSE(fs::is_symlink(dir_ / output_name));
  EXPECT_EQ(read_file(dir_ / "other.txt"), bytes({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
  EXPECT_EQ(output_contents()["Workbook"], without_types(small_book(), {0x00E1, 0x003C}));
}

}  // namespace
}  // namespace rcdrop::test

// The limits at their edges, through whole runs of the tool: the 999th and
// 1000th BOUNDSHEET, records of 12288 and 12289 data bytes, and offsets near
// the top of the signed 32-bit range.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "kit/biff_records.h"
#include "kit/case_names.h"
#include "kit/documents.h"
#include "kit/fault_env.h"
#include "kit/scratch_dir.h"
#include "little_endian.h"
#include "run/rcdrop_main.h"
#include "run_harness.h"

namespace rcdrop::test {
namespace {

using contents = std::map<std::string, bytes>;

// The globals' BOF, and a sheet's, as a BIFF8 writer makes them.
const bytes bof = globals_bof();
const bytes sheet = cat({sheet_bof(), eof()});

// A BOUNDSHEET of 9 data bytes (a sheet named "S"), naming the BOF at offset.
bytes short_boundsheet(std::uint32_t offset) {
  return rec(0x0085, cat({u32_bytes(offset), bytes{0, 0, 1, 0, 'S'}}));
}

// A document holding the stream as its "Workbook", beside one more stream, so
// that a failed copy shows by the missing element.
bytes document_with_extra(const bytes& workbook) {
  return document_of(workbook, {{u"Extra", false, bytes_of("extra"), {}}});
}

struct limit_run {
  std::string text;
  contents output;
};

limit_run run_on(const bytes& document, const std::string& list) {
  run_result r = run_in_current_dir(files::default_env(), document, &list, false);
  EXPECT_EQ(r.input_after, document);
  EXPECT_TRUE(r.output_opens);
  return {r.text, r.output};
}

// The report of a list-mode run whose tables hold at most 20 entries each.
std::string report(bool failed, const std::string& seen, const std::string& target,
                   const std::string& deleted) {
  auto table = [](const std::string& t) { return t.empty() ? t : t + "\n"; };
  return std::string(failed ? "read biff error.\n" : "") + "record:\n" + table(seen) +
         "\ntarget:\n" + table(target) + "\ndeleted:\n" + table(deleted);
}

class limits : public ::testing::Test {
 protected:
  scratch_dir dir_{scratch_dir::current};
};

// --- record lengths ---------------------------------------------------------

TEST_F(limits, records_of_12288_data_bytes_are_copied_and_deleted) {
  const bytes kept = rec_n(0x00EB, 12288, 0x5a);
  const bytes dropped = rec_n(0x00EC, 12288, 0xa5);
  limit_run r = run_on(document_with_extra(cat({bof, kept, dropped, eof()})), "EC\n");
  EXPECT_EQ(r.text, report(false, "09 0A EB EC", "EC", "EC"));
  EXPECT_EQ(r.output["Workbook"], cat({bof, kept, eof()}));
  EXPECT_EQ(r.output["Extra"], bytes_of("extra"));
}

TEST_F(limits, a_record_of_12289_data_bytes_stops_the_copy) {
  struct edge {
    const char* name;
    std::uint16_t type, length;
    const char* list;
    const char* text;
  };
  const edge edges[] = {
      {"kept", 0x00EB, 12289, "EC\n", "record length error: 235, 12289\n"},
      {"targeted", 0x00EC, 12289, "EC\n", "record length error: 236, 12289\n"},
      {"largest_length_field", 0x00EB, 0xFFFF, "EC\n", "record length error: 235, 65535\n"},
  };
  for (const edge& e : edges) {
    SCOPED_TRACE(e.name);
    const bytes stream = cat({bof, header(e.type, e.length), bytes(e.length, 0x33), eof()});
    limit_run r = run_on(document_with_extra(stream), e.list);
    // The record is neither recorded nor copied, and nothing is handed over.
    EXPECT_EQ(r.text, e.text + report(true, "09", "EC", ""));
    EXPECT_EQ(r.output, (contents{{"Workbook", bof}}));
  }
}

// --- a record that ends where the output's room ends ------------------------

// The output lends room up to its write-back buffer's megabyte; the next loan
// first writes that megabyte to the file. When the file refuses it, the bytes
// are lost, and the copy stops at the record that ended the room: nothing
// after it is seen, deleted or copied.
TEST_F(limits, a_record_ending_the_room_stops_the_copy_when_the_next_loan_loses_bytes) {
  const bytes filler = rec_n(0x00EB, 8224, 0x11);
  bytes stream = cat({bof, e1});  // E1 is deleted: it takes no room
  for (int i = 0; i < 127; ++i) stream.insert(stream.end(), filler.begin(), filler.end());
  const std::size_t kept = 20 + 127 * filler.size();
  stream = cat({stream, rec_n(0x0041, 1024 * 1024 - kept - 4, 0x22)});  // ends the megabyte
  stream = cat({stream, rec(0x00E2), rec_n(0x0042, 10, 0x33), eof()});
  const bytes input = document_with_extra(stream);
  const std::string list = "E1\nE2\n";

  fault_env clean(files::default_env());
  run_result r = run_in_current_dir(clean, input, &list, false);
  ASSERT_EQ(r.text, report(false, "09 0A 41 42 E1 E2 EB", "E1 E2", "E1 E2"));
  ASSERT_GT(clean.calls(fault_op::write), 0u);

  fault_env env(files::default_env());
  env.inject(fault_op::write, 0, fault_kind::fail);  // the megabyte: the output's first write
  r = run_in_current_dir(env, input, &list, false);
  ASSERT_TRUE(env.fired());
  EXPECT_EQ(r.text, report(true, "09 41 E1 EB", "E1 E2", "E1"));
  EXPECT_EQ(r.input_after, input);
  ASSERT_TRUE(r.output_opens);
  EXPECT_EQ(r.output, (contents{{"Workbook", {}}})) << "bytes that never reached the file";
}

// --- offsets near the top of the signed 32-bit range -------------------------

TEST_F(limits, a_boundsheet_naming_an_offset_near_the_top_gives_sheet_error) {
  for (std::uint32_t named : {0x7FFFFFFBu, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(named);
    // The only sheet's BOF stands at offset 43; the BOUNDSHEET names another.
    const bytes globals = cat({bof, e1, short_boundsheet(named), eof()});
    ASSERT_EQ(globals.size(), 43u);
    limit_run r = run_on(document_with_extra(cat({globals, sheet})), "E1\n");
    EXPECT_EQ(r.text, "sheet error.\n" + report(true, "09 0A 85 E1", "E1", "E1"));
    // Copied up to the sheet's BOF, the field as it was read.
    EXPECT_EQ(r.output, (contents{{"Workbook", cat({bof, short_boundsheet(named), eof()})}}));
  }
}

TEST_F(limits, only_the_sheet_named_near_the_top_fails) {
  // The first sheet (at 56) is named correctly and patched; the second
  // BOUNDSHEET names 0x7FFFFFFF, so the second sheet's BOF is no sheet's.
  const bytes globals = cat({bof, e1, short_boundsheet(56), short_boundsheet(0x7FFFFFFF), eof()});
  ASSERT_EQ(globals.size(), 56u);
  limit_run r = run_on(document_with_extra(cat({globals, sheet, sheet})), "E1\n");
  EXPECT_EQ(r.text, "sheet error.\n" + report(true, "09 0A 85 E1", "E1", "E1"));
  EXPECT_EQ(r.output["Workbook"],
            cat({bof, short_boundsheet(50), short_boundsheet(0x7FFFFFFF), eof(), sheet}));
}

TEST_F(limits, an_index_holding_an_offset_near_the_top_is_rewritten) {
  const bytes index = index_rec({0x7FFFFFFF, 0xFFFFFFFF});
  const bytes dbcell = rec(0x00D7, u32_bytes(0));
  limit_run r = run_on(document_with_extra(cat({bof, e1, index, dbcell, eof()})), "E1\n");
  EXPECT_EQ(r.text, report(false, "09 0A 0B D7 E1", "E1", "E1"));
  // INDEX at 20, its first DBCELL field at 40 and the DBCELL at 48; the
  // second field is copied as read.
  const bytes patched = index_rec({48, 0xFFFFFFFF});
  EXPECT_EQ(r.output["Workbook"], cat({bof, patched, dbcell, eof()}));
}

// --- the 999th and 1000th BOUNDSHEET ---------------------------------------

// A real workbook of `sheets` sheets from the generator script.
bytes generated_workbook(int sheets) {
  const std::string command = std::string(RCDROP_PYTHON) + " '" + RCDROP_SOURCE_DIR +
                              "/scripts/make_large_workbook.py' gen.xls --size 0.5 --cols 4 "
                              "--strings 10 --sheets " +
                              std::to_string(sheets);
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  bytes b = read_file("gen.xls");
  std::remove("gen.xls");
  return b;
}

// The low bytes of the record types of a BIFF stream, read plainly.
std::set<int> low_bytes_of(const bytes& stream) {
  std::set<int> seen;
  for (std::size_t at = 0; at + 4 <= stream.size();) {
    const std::uint8_t* p = stream.data() + at;
    if (read_u16le(p) == 0) break;  // the zero tail
    seen.insert(p[0]);
    at += 4 + read_u16le(p + 2);
  }
  return seen;
}

std::vector<std::uint32_t> bof_offsets_named(const bytes& stream) {
  std::vector<std::uint32_t> named;
  for (std::size_t at = 0; at + 4 <= stream.size();) {
    const std::uint8_t* p = stream.data() + at;
    if (read_u16le(p) == 0x0085) named.push_back(read_u32le(p + 4));
    if (read_u16le(p) == 0x000A) break;  // end of the globals
    at += 4 + read_u16le(p + 2);
  }
  return named;
}

// The reader remembers 999 BOUNDSHEETs. Up to there each offset is patched
// and the copy is whole; the 1000th keeps the input's offset, and the copy
// stops at its sheet's BOF.
struct sheets_case {
  const char* name;
  int sheets;
  const char* message;  // the report's first line, if any
  int patched;          // BOUNDSHEETs whose offset names a BOF in the copy
};

void PrintTo(const sheets_case& c, std::ostream* os) { *os << c.name; }

class boundsheets : public limits, public ::testing::WithParamInterface<sheets_case> {};

TEST_P(boundsheets, are_patched_as_far_as_remembered) {
  const sheets_case& c = GetParam();
  const bool whole = c.patched == c.sheets;
  const bytes input = generated_workbook(c.sheets);
  write_file("in_copy.xls", input);
  const document_tree in_tree = read_tree("in_copy.xls");
  ASSERT_TRUE(in_tree.whole());
  contents in = in_tree.contents();
  const std::vector<std::uint32_t> in_named = bof_offsets_named(in["Workbook"]);
  ASSERT_EQ(in_named.size(), static_cast<std::size_t>(c.sheets));

  limit_run r = run_on(input, "01\nE1\n5C\n");
  run_report rep;
  ASSERT_TRUE(parse_report(r.text, rep)) << r.text;
  EXPECT_EQ(rep.failed, !whole) << r.text;
  EXPECT_EQ(rep.message, c.message);
  EXPECT_EQ(rep.deleted, (std::set<int>{0x01, 0x5C, 0xE1}));
  if (whole) {
    EXPECT_EQ(rep.seen, low_bytes_of(in["Workbook"]));
    EXPECT_TRUE(r.output["ExtraData"] == in["ExtraData"])
        << "the other stream is not handed over whole";
  } else {
    EXPECT_EQ(r.output.count("ExtraData"), 0u) << "elements handed over after a failed copy";
  }

  // Every offset remembered names a BOF in the copy; the others keep the
  // input's.
  const bytes& out = r.output["Workbook"];
  const std::vector<std::uint32_t> named = bof_offsets_named(out);
  ASSERT_EQ(named.size(), static_cast<std::size_t>(c.sheets));
  for (int i = 0; i < c.sheets; ++i) {
    if (i >= c.patched) {
      EXPECT_EQ(named[i], in_named[i]);
      continue;
    }
    ASSERT_LT(named[i] + 4u, out.size());
    EXPECT_EQ(read_u16le(out.data() + named[i]), 0x0809);
  }
  if (!whole) {
    // The copy ends with the EOF of the last sheet it holds.
    const std::size_t last_eof = out.size() - 4;
    EXPECT_EQ(bytes(out.begin() + static_cast<std::ptrdiff_t>(last_eof), out.end()), eof())
        << "the copy does not end after the last whole sheet";
    return;
  }
  // An independent reader, which finds the sheets by these offsets, reads
  // every cell of every sheet as in the input.
  const std::string command = std::string(RCDROP_PYTHON) + " '" + RCDROP_SOURCE_DIR +
                              "/tests/run/same_cells.py' in_copy.xls " + run::output_file_name;
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

const sheets_case sheets_cases[] = {
    {"the_999th_is_patched", 999, "", 999},
    {"the_1000th_is_not_remembered", 1000, "sheet error.\n", 999},
};

INSTANTIATE_TEST_SUITE_P(many, boundsheets, ::testing::ValuesIn(sheets_cases), case_name{});

}  // namespace
}  // namespace rcdrop::test

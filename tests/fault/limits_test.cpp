// The limits at their edges, through whole runs of the tool: the 999th and
// 1000th BOUNDSHEET, records of 12288 and 12289 data bytes, and offsets near
// the top of the signed 32-bit range.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "fault_env.h"
#include "record_header.h"
#include "run/run.h"
#include "run_harness.h"
#include "storage/compound_file.h"

namespace rcdrop::test {
namespace {

using bytes = std::string;

bytes rec(std::uint16_t type, const bytes& data) {
  unsigned char h[4];
  write_u16le(h, type);
  write_u16le(h + 2, static_cast<std::uint16_t>(data.size()));
  return bytes(reinterpret_cast<char*>(h), 4) + data;
}

bytes u32(std::uint32_t v) {
  unsigned char b[4];
  write_u32le(b, v);
  return bytes(reinterpret_cast<char*>(b), 4);
}

const bytes bof = rec(0x0809, bytes("\x00\x06\x05\x00", 4) + bytes(12, '\0'));
const bytes sheet_bof = rec(0x0809, bytes("\x00\x06\x10\x00", 4) + bytes(12, '\0'));
const bytes eof = rec(0x000A, "");
const bytes e1 = rec(0x00E1, "\xb0\x04");

bytes boundsheet(std::uint32_t offset) {
  return rec(0x0085, u32(offset) + bytes("\0\0\x01\0S", 5));
}

// A document holding the stream as its "Workbook", beside one more stream, so
// that a failed copy shows by the missing element.
bytes document_of(const bytes& workbook) {
  using namespace storage;
  const char* path = "made.xls";
  {
    std::unique_ptr<output_document> doc;
    EXPECT_FALSE(failed(create_docfile(path, doc)));
    std::unique_ptr<output_stream> s;
    EXPECT_FALSE(failed(doc->create_stream(u"Workbook", s)));
    EXPECT_TRUE(s->append(workbook.data(), workbook.size()));
    s.reset();
    EXPECT_FALSE(failed(doc->create_stream(u"Extra", s)));
    EXPECT_TRUE(s->append("extra", 5));
    s.reset();
    EXPECT_FALSE(failed(doc->commit()));
  }
  bytes b = read_file(path);
  std::remove(path);
  return b;
}

struct limit_run {
  std::string text;
  element_tree output;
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
  scratch_dir dir_;
};

// --- record lengths ---------------------------------------------------------

TEST_F(limits, records_of_12288_data_bytes_are_copied_and_deleted) {
  const bytes kept = rec(0x00EB, bytes(12288, '\x5a'));
  const bytes dropped = rec(0x00EC, bytes(12288, '\xa5'));
  limit_run r = run_on(document_of(bof + kept + dropped + eof), "EC\n");
  EXPECT_EQ(r.text, report(false, "09 0A EB EC", "EC", "EC"));
  EXPECT_EQ(r.output["Workbook"], bof + kept + eof);
  EXPECT_EQ(r.output["Extra"], "extra");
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
    unsigned char h[4];
    write_u16le(h, e.type);
    write_u16le(h + 2, e.length);
    const bytes stream = bof + bytes(reinterpret_cast<char*>(h), 4) + bytes(e.length, '\x33') + eof;
    limit_run r = run_on(document_of(stream), e.list);
    // The record is neither recorded nor copied, and nothing is handed over.
    EXPECT_EQ(r.text, e.text + report(true, "09", "EC", ""));
    EXPECT_EQ(r.output, (element_tree{{"Workbook", bof}}));
  }
}

// --- a record that ends where the output's room ends ------------------------

// The output lends room up to its write-back buffer's megabyte; the next loan
// first writes that megabyte to the file. When the file refuses it, the bytes
// are lost, and the copy stops at the record that ended the room: nothing
// after it is seen, deleted or copied.
TEST_F(limits, a_record_ending_the_room_stops_the_copy_when_the_next_loan_loses_bytes) {
  const bytes filler = rec(0x00EB, bytes(8224, '\x11'));
  bytes stream = bof + e1;  // E1 is deleted: it takes no room
  for (int i = 0; i < 127; ++i) stream += filler;
  const std::size_t kept = 20 + 127 * filler.size();
  stream += rec(0x0041, bytes(1024 * 1024 - kept - 4, '\x22'));  // ends the megabyte
  stream += rec(0x00E2, "") + rec(0x0042, bytes(10, '\x33')) + eof;
  const bytes input = document_of(stream);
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
  EXPECT_EQ(r.output, (element_tree{{"Workbook", ""}})) << "bytes that never reached the file";
}

// --- offsets near the top of the signed 32-bit range -------------------------

TEST_F(limits, a_boundsheet_naming_an_offset_near_the_top_gives_sheet_error) {
  for (std::uint32_t named : {0x7FFFFFFBu, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(named);
    // The only sheet's BOF stands at offset 43; the BOUNDSHEET names another.
    const bytes globals = bof + e1 + boundsheet(named) + eof;
    ASSERT_EQ(globals.size(), 43u);
    limit_run r = run_on(document_of(globals + sheet_bof + eof), "E1\n");
    EXPECT_EQ(r.text, "sheet error.\n" + report(true, "09 0A 85 E1", "E1", "E1"));
    // Copied up to the sheet's BOF, the field as it was read.
    EXPECT_EQ(r.output, (element_tree{{"Workbook", bof + boundsheet(named) + eof}}));
  }
}

TEST_F(limits, only_the_sheet_named_near_the_top_fails) {
  // The first sheet (at 56) is named correctly and patched; the second
  // BOUNDSHEET names 0x7FFFFFFF, so the second sheet's BOF is no sheet's.
  const bytes globals = bof + e1 + boundsheet(56) + boundsheet(0x7FFFFFFF) + eof;
  ASSERT_EQ(globals.size(), 56u);
  const bytes sheet = sheet_bof + eof;
  limit_run r = run_on(document_of(globals + sheet + sheet), "E1\n");
  EXPECT_EQ(r.text, "sheet error.\n" + report(true, "09 0A 85 E1", "E1", "E1"));
  EXPECT_EQ(r.output["Workbook"], bof + boundsheet(50) + boundsheet(0x7FFFFFFF) + eof + sheet);
}

TEST_F(limits, an_index_holding_an_offset_near_the_top_is_rewritten) {
  const bytes index = rec(0x020B, bytes(16, '\0') + u32(0x7FFFFFFF) + u32(0xFFFFFFFF));
  const bytes dbcell = rec(0x00D7, u32(0));
  limit_run r = run_on(document_of(bof + e1 + index + dbcell + eof), "E1\n");
  EXPECT_EQ(r.text, report(false, "09 0A 0B D7 E1", "E1", "E1"));
  // INDEX at 20, its first DBCELL field at 40 and the DBCELL at 48; the
  // second field is copied as read.
  const bytes patched = rec(0x020B, bytes(16, '\0') + u32(48) + u32(0xFFFFFFFF));
  EXPECT_EQ(r.output["Workbook"], bof + patched + dbcell + eof);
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
    const auto* p = reinterpret_cast<const unsigned char*>(stream.data() + at);
    if (read_u16le(p) == 0) break;  // the zero tail
    seen.insert(p[0]);
    at += 4 + read_u16le(p + 2);
  }
  return seen;
}

std::vector<std::uint32_t> bof_offsets_named(const bytes& stream) {
  std::vector<std::uint32_t> named;
  for (std::size_t at = 0; at + 4 <= stream.size();) {
    const auto* p = reinterpret_cast<const unsigned char*>(stream.data() + at);
    if (read_u16le(p) == 0x0085) named.push_back(read_u32le(p + 4));
    if (read_u16le(p) == 0x000A) break;  // end of the globals
    at += 4 + read_u16le(p + 2);
  }
  return named;
}

TEST_F(limits, the_999th_boundsheet_is_patched) {
  const bytes input = generated_workbook(999);
  element_tree in;
  write_file("in_copy.xls", input);
  ASSERT_TRUE(read_tree("in_copy.xls", in));
  limit_run r = run_on(input, "01\nE1\n5C\n");
  run_report rep;
  ASSERT_TRUE(parse_report(r.text, rep)) << r.text;
  EXPECT_FALSE(rep.failed) << r.text;
  EXPECT_EQ(rep.message, "");
  EXPECT_EQ(rep.seen, low_bytes_of(in["Workbook"]));
  EXPECT_EQ(rep.deleted, (std::set<int>{0x01, 0x5C, 0xE1}));
  EXPECT_TRUE(r.output["ExtraData"] == in["ExtraData"])
      << "the other stream is not handed over whole";

  // Every offset names a BOF in the copy, the 999th too.
  const bytes& out = r.output["Workbook"];
  const std::vector<std::uint32_t> named = bof_offsets_named(out);
  ASSERT_EQ(named.size(), 999u);
  for (std::uint32_t off : named) {
    ASSERT_LT(off + 4u, out.size());
    EXPECT_EQ(read_u16le(reinterpret_cast<const unsigned char*>(out.data() + off)), 0x0809);
  }
  // And an independent reader, which finds the sheets by these offsets,
  // reads every cell of every sheet as in the input.
  const std::string command = std::string(RCDROP_PYTHON) + " '" + RCDROP_SOURCE_DIR +
                              "/tests/fault/same_cells.py' in_copy.xls rcdrop_out.xls";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

TEST_F(limits, the_1000th_boundsheet_is_not_remembered) {
  const bytes input = generated_workbook(1000);
  element_tree in;
  write_file("in_copy.xls", input);
  ASSERT_TRUE(read_tree("in_copy.xls", in));
  const std::vector<std::uint32_t> in_named = bof_offsets_named(in["Workbook"]);
  ASSERT_EQ(in_named.size(), 1000u);

  limit_run r = run_on(input, "01\nE1\n5C\n");
  run_report rep;
  ASSERT_TRUE(parse_report(r.text, rep)) << r.text;
  EXPECT_TRUE(rep.failed);
  EXPECT_EQ(rep.message, "sheet error.\n");
  EXPECT_EQ(rep.deleted, (std::set<int>{0x01, 0x5C, 0xE1}));
  EXPECT_EQ(r.output.count("ExtraData"), 0u) << "elements handed over after a failed copy";

  // The copy holds 999 whole sheets and stops at the 1000th sheet's BOF;
  // the 1000th BOUNDSHEET keeps the input's offset.
  const bytes& out = r.output["Workbook"];
  const std::vector<std::uint32_t> named = bof_offsets_named(out);
  ASSERT_EQ(named.size(), 1000u);
  EXPECT_EQ(named[999], in_named[999]);
  for (int i = 0; i < 999; ++i) {
    ASSERT_LT(named[i] + 4u, out.size());
    EXPECT_EQ(read_u16le(reinterpret_cast<const unsigned char*>(out.data() + named[i])), 0x0809);
  }
  const std::size_t last_eof = out.size() - 4;
  EXPECT_EQ(out.substr(last_eof), eof) << "the copy does not end after the 999th sheet";
}

}  // namespace
}  // namespace rcdrop::test

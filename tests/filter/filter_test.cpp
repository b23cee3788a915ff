// The record filter and its offset fix-ups, on in-memory streams.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "filter/record_filter.h"
#include "kit/biff_records.h"
#include "kit/case_names.h"
#include "memory_stream.h"
#include "run/messages.h"

namespace rcdrop::test {

using namespace rcdrop::filter;
using namespace rcdrop::run;
namespace {

using type_list = std::vector<int>;

type_table table_of(const type_list& types) {
  type_table t;
  for (int v : types) t.set(static_cast<std::uint8_t>(v));
  return t;
}

type_list list_of(const type_table& t) {
  type_list out;
  for (int v = 0; v < 256; ++v)
    if (t.test(static_cast<std::uint8_t>(v))) out.push_back(v);
  return out;
}

struct filter_case {
  const char* name;
  bytes input;
  type_list targets;
  bytes expected_output;
  bool clean_end;
  type_list seen;
  type_list deleted;
  std::string messages;
  int input_failing_skip = 0;
  int output_failing_patch = 0;
  int output_short_patch = 0;
  std::size_t output_capacity = whole;      // bytes the output takes in all
  std::size_t window = whole;               // bytes the input lends at a time
  std::size_t output_refused_from = whole;  // bytes lost when room is asked for after them
};

struct filter_result {
  bool clean_end;
  bytes output;
  type_table seen;
  type_table deleted;
  std::string messages;
};

struct stream_shape {
  std::size_t window = whole;  // of the input
  std::size_t room = 4096;     // of the output's loans
};

filter_result run_filter(const bytes& input_bytes, const type_list& targets,
                         const filter_case* faults = nullptr, stream_shape shape = {}) {
  memory_input input(input_bytes, faults ? faults->window : shape.window);
  memory_output output(shape.room);
  if (faults) {
    input.failing_skip = faults->input_failing_skip;
    output.failing_patch = faults->output_failing_patch;
    output.short_patch = faults->output_short_patch;
    output.capacity = faults->output_capacity;
    output.refused_from = faults->output_refused_from;
  }
  auto state = std::make_unique<filter_state>();
  filter_result r;
  const filter_outcome& outcome = record_filter(*state, input, output, table_of(targets));
  std::vector<std::string> lines;
  append_copy_messages(lines, outcome);
  std::string messages;
  for (const std::string& line : lines) messages += line + "\n";
  r.clean_end = outcome.clean_end;
  r.seen = outcome.seen_types;
  r.deleted = outcome.deleted_types;
  r.output = output.data();
  r.messages = messages;
  return r;
}

// Offsets of the worked example: BOF 0, E1 20, BOUNDSHEET 26, EOF 42, BOF 46,
// INDEX 66, DBCELL 90, EOF 98; 102 bytes.
bytes worked_example() {
  return cat({bof(), e1, boundsheet(46), eof(), bof(), index_rec({90}), dbcell(), eof()});
}

bytes head_of(const bytes& b, std::size_t n) { return bytes(b.begin(), b.begin() + n); }

// A record whose data bytes count up from first, so that a byte copied from
// the wrong place shows.
bytes counting(std::uint16_t type, std::size_t length, unsigned char first = 1) {
  bytes data(length);
  for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<unsigned char>(first + i);
  return rec(type, data);
}

// Kept records of 4 to 64 bytes, each alone between two deleted ones: every
// length of run that a deleted record copies out.
bytes runs_between_deleted(bool with_deleted) {
  bytes b = bof();
  unsigned char first = 1;
  for (std::size_t length : {0, 1, 3, 4, 7, 12, 13, 20, 28, 29, 44, 60}) {
    if (with_deleted) b = cat({b, e1});
    b = cat({b, counting(0x00FC, length, first)});
    first = static_cast<unsigned char>(first + 37);
  }
  if (with_deleted) b = cat({b, e1});
  return cat({b, eof()});
}

// Runs of two and three kept records between deleted ones.
bytes longer_runs_between_deleted(bool with_deleted) {
  const bytes gap = with_deleted ? e1 : bytes{};
  return cat({bof(), gap, counting(0x00FC, 0), counting(0x00FD, 2, 9), gap, counting(0x00FC, 5, 40),
              counting(0x00FD, 7, 80), counting(0x00FC, 9, 120), gap, eof()});
}

// A stream many times longer than the largest record, so that most of it lies
// more than that from the window's end, where the quick loop bounds window and
// room by one comparison: kept and deleted records by turns and in runs, a
// CONTINUE after each kind, and records of the largest length.
bytes long_stream(bool with_deleted) {
  bytes b = bof();
  // Appended in place: through a bytes value of each record, GCC 12 at -O3
  // warns of a read beyond one of them that does not happen.
  const auto add = [&b](std::uint16_t type, std::size_t length, unsigned char first) {
    append_u16(b, type);
    append_u16(b, static_cast<std::uint16_t>(length));
    for (std::size_t k = 0; k < length; ++k) b.push_back(static_cast<unsigned char>(first + k));
  };
  for (std::size_t i = 0; i < 600; ++i) {
    const auto first = static_cast<unsigned char>(i);
    if (with_deleted) {
      add(0x00E1, 2, 0);
      add(0x003C, i % 3, 0x3C);
    }
    add(0x00FC, i % 41, first);
    add(0x003C, 1 + i % 2, 0x3D);
    if (with_deleted && i % 4 == 0) {
      add(0x00E2, i % 7, 0);
      add(0x00E1, 2, 0);
    }
    add(0x00FD, (i * 37) % 300, first);
    if (i % 150 == 75) add(0x00FC, 12288, first);
  }
  add(0x000A, 0, 0);
  return b;
}

// A record too long for the buffer, far enough from the window's end for the
// quick loop, after a record of its type.
bytes too_long_in_a_long_window() {
  return cat({bof(), rec_n(0x00FC, 8), rec_n(0x00FC, 12289), bytes(16384, 0), eof()});
}

bytes with_u32_data(std::uint16_t type, std::uint32_t v) {
  bytes d;
  append_u32(d, v);
  return rec(type, d);
}

// One case to a few lines, as a table reads.
// clang-format off
const std::vector<filter_case> filter_cases = {
    {"empty_stream_ends_cleanly", {}, {}, {}, true, {}, {}, ""},
    {"first_record_not_bof_ends_cleanly_unrecorded",
     cat({rec_n(0x0000, 2), bof(), eof()}), {}, {}, true, {}, {}, ""},
    {"tail_after_last_eof_not_copied", cat({bof(), eof(), bytes(8, 0)}), {},
     cat({bof(), eof()}), true, {0x09, 0x0A}, {}, ""},
    {"stream_ending_inside_substream_fails", cat({bof(), rec_n(0x0208, 16)}), {},
     cat({bof(), rec_n(0x0208, 16)}), false, {0x08, 0x09}, {}, ""},
    {"older_bof_types_are_ordinary_inside_and_end_outside",
     cat({bof(), rec_n(0x0009, 4), rec_n(0x0209, 4), rec_n(0x0409, 4), eof(), rec_n(0x0409, 4)}),
     {}, cat({bof(), rec_n(0x0009, 4), rec_n(0x0209, 4), rec_n(0x0409, 4), eof()}), true,
     {0x09, 0x0A}, {}, ""},
    {"continue_shares_fate_of_predecessor",
     cat({bof(), e1, rec_n(0x003C, 3), rec_n(0x00FC, 8), rec_n(0x003C, 5), eof()}), {0xE1},
     cat({bof(), rec_n(0x00FC, 8), rec_n(0x003C, 5), eof()}), true, {0x09, 0x0A, 0x3C, 0xE1, 0xFC},
     {0xE1}, ""},
    {"continue_as_target_deletes_nothing",
     cat({bof(), rec_n(0x00FC, 8), rec_n(0x003C, 5), eof()}), {0x3C},
     cat({bof(), rec_n(0x00FC, 8), rec_n(0x003C, 5), eof()}), true, {0x09, 0x0A, 0x3C, 0xFC}, {},
     ""},
    {"types_sharing_a_low_byte_go_together",
     cat({bof(), rec_n(0x0000, 2), rec_n(0x0200, 14), rec_n(0x0201, 6), eof()}), {0x00},
     cat({bof(), rec_n(0x0201, 6), eof()}), true, {0x00, 0x01, 0x09, 0x0A}, {0x00}, ""},
    {"deleted_record_of_length_zero", cat({bof(), rec(0x00E1), eof()}), {0xE1},
     cat({bof(), eof()}), true, {0x09, 0x0A, 0xE1}, {0xE1}, ""},
    {"length_12288_is_copied", cat({bof(), rec_n(0x00FC, 12288, 0x5A), eof()}), {},
     cat({bof(), rec_n(0x00FC, 12288, 0x5A), eof()}), true, {0x09, 0x0A, 0xFC}, {}, ""},
    {"length_12289_stops_with_message", cat({bof(), rec_n(0x00FC, 12289), eof()}), {0xFC},
     bof(), false, {0x09}, {}, "record length error: 252, 12289\n"},
    {"length_cut_short_fails", cat({bof(), bytes{0xFC, 0x00, 0x08}}), {}, bof(), false, {0x09},
     {}, ""},
    {"data_cut_short_fails", cat({bof(), bytes{0xFC, 0x00, 0x08, 0x00, 1, 2, 3, 4}}), {}, bof(),
     false, {0x09, 0xFC}, {}, ""},
    {"type_cut_short_inside_fails", cat({bof(), bytes{0x0A}}), {}, bof(), false, {0x09}, {}, ""},
    {"type_cut_short_outside_ends_cleanly", cat({bof(), eof(), bytes{0x09}}), {},
     cat({bof(), eof()}), true, {0x09, 0x0A}, {}, ""},
    // The window ends after the deleted record's header: its data is skipped by the stream.
    {"seek_error_over_deleted_record", cat({bof(), e1, eof()}), {0xE1}, bof(), false,
     {0x09, 0xE1}, {}, "seek error: 225, 2, -2147287015\n", 1, 0, 0, whole, 24},
    {"output_full_in_type_fails", cat({bof(), eof()}), {}, bytes{0x09}, false, {0x09}, {}, "", 0,
     0, 0, 1},
    {"output_full_in_data_fails", cat({bof(), eof()}), {},
     bytes({0x09, 0x08, 0x10, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), false, {0x09},
     {}, "", 0, 0, 0, 19},
    // Full inside the first of a run of ordinary records: the copy stops there.
    {"output_full_in_a_run_of_ordinary_records",
     cat({bof(), rec_n(0x00FC, 8, 1), rec_n(0x00FC, 8, 2), rec_n(0x00FD, 8, 3), eof()}), {},
     head_of(cat({bof(), rec_n(0x00FC, 8, 1)}), 30),
     false, {0x09, 0xFC}, {}, "", 0, 0, 0, 30},
    {"kept_runs_of_every_length_between_deleted_records", runs_between_deleted(true), {0xE1},
     runs_between_deleted(false), true, {0x09, 0x0A, 0xE1, 0xFC}, {0xE1}, ""},
    {"kept_runs_of_several_records_between_deleted_records", longer_runs_between_deleted(true),
     {0xE1}, longer_runs_between_deleted(false), true, {0x09, 0x0A, 0xE1, 0xFC, 0xFD}, {0xE1},
     ""},
    // The kept record fills the first loan of 4096 bytes exactly, and the medium
    // loses that loan's bytes from 4000 on: the copy stops at that record, before
    // the deleted record after it is looked at.
    {"room_filled_by_a_kept_record_is_refused_at_that_record",
     cat({bof(), counting(0x00FC, 4072), e1, eof()}), {0xE1},
     head_of(cat({bof(), counting(0x00FC, 4072)}), 4000), false, {0x09, 0xFC}, {}, "", 0, 0, 0,
     whole, whole, 4000},
    // The output takes 72 bytes in all, and the room it lends after the patch at
    // the sheet's BOF ends there: the kept record that fills it is taken whole,
    // and the copy fails only at the EOF, the next record to be copied.
    {"output_full_after_a_patch_fails_at_the_next_kept_record",
     cat({bof(), boundsheet(40), eof(), bof(), counting(0x00FC, 8), e1, eof()}), {0xE1},
     cat({bof(), boundsheet(40), eof(), bof(), counting(0x00FC, 8)}), false,
     {0x09, 0x0A, 0x85, 0xE1, 0xFC}, {0xE1}, "", 0, 0, 0, 72},
    {"long_stream_of_kept_and_deleted_records", long_stream(true), {0xE1, 0xE2},
     long_stream(false), true, {0x09, 0x0A, 0x3C, 0xE1, 0xE2, 0xFC, 0xFD}, {0xE1, 0xE2}, ""},
    // Loans of 4096 bytes: the medium loses those from 50000 on when the 13th
    // is asked for, by the kept record that filled the 12th.
    {"room_refused_far_from_the_window_end", long_stream(true), {0xE1, 0xE2},
     head_of(long_stream(false), 50000), false, {0x09, 0x3C, 0xE1, 0xE2, 0xFC, 0xFD},
     {0xE1, 0xE2}, "", 0, 0, 0, whole, whole, 50000},
    {"output_full_far_from_the_window_end", long_stream(true), {0xE1, 0xE2},
     head_of(long_stream(false), 30000), false, {0x09, 0x3C, 0xE1, 0xE2, 0xFC, 0xFD},
     {0xE1, 0xE2}, "", 0, 0, 0, 30000},
    {"length_12289_far_from_the_window_end_stops", too_long_in_a_long_window(), {},
     cat({bof(), rec_n(0x00FC, 8)}), false, {0x09, 0xFC}, {}, "record length error: 252, 12289\n"},
    {"length_12289_of_a_deleted_type_far_from_the_window_end_stops", too_long_in_a_long_window(),
     {0xFC}, bof(), false, {0x09, 0xFC}, {0xFC}, "record length error: 252, 12289\n"},
    // Full just after the BOF: the EOF finds no room.
    {"output_full_after_a_record_fails_at_the_next", cat({bof(), eof()}), {}, bof(), false,
     {0x09, 0x0A}, {}, "", 0, 0, 0, 20},

    // Offset fix-ups.
    {"worked_example", worked_example(), {0xE1},
     cat({bof(), boundsheet(40), eof(), bof(), index_rec({84}), dbcell(), eof()}), true,
     {0x09, 0x0A, 0x0B, 0x85, 0xD7, 0xE1}, {0xE1}, ""},
    // Input: sheet BOF 46, INDEX 66, chart BOF 90, chart record 110, chart EOF 116,
    // DBCELL 120, sheet EOF 128. The chart neither ends the sheet nor resets its counters.
    {"embedded_chart_stays_inside_its_sheet",
     cat({bof(), boundsheet(46), e1, eof(), bof(), index_rec({120}), bof(), rec_n(0x1001, 2), eof(),
          dbcell(), eof()}),
     {0xE1},
     cat({bof(), boundsheet(40), eof(), bof(), index_rec({114}), bof(), rec_n(0x1001, 2), eof(),
          dbcell(), eof()}),
     true, {0x01, 0x09, 0x0A, 0x0B, 0x85, 0xD7, 0xE1}, {0xE1}, ""},
    {"stream_ending_inside_embedded_substream_fails", cat({bof(), bof(), eof()}), {},
     cat({bof(), bof(), eof()}), false, {0x09, 0x0A}, {}, ""},
    // The globals lack their EOF; the BOF at 42 is named by the BOUNDSHEET, so it
    // starts the sheet at depth 1 and its EOF closes every level.
    {"named_bof_starts_a_sheet_wherever_it_stands",
     cat({bof(), e1, boundsheet(42), bof(), eof()}), {0xE1},
     cat({bof(), boundsheet(36), bof(), eof()}), true, {0x09, 0x0A, 0x85, 0xE1}, {0xE1}, ""},
    {"unnamed_bof_outside_substreams_is_sheet_error",
     cat({bof(), boundsheet(999), eof(), bof(), eof()}), {}, cat({bof(), boundsheet(999), eof()}),
     false, {0x09, 0x0A, 0x85}, {}, "sheet error.\n"},
    {"first_of_two_boundsheets_with_same_offset_is_patched",
     cat({bof(), e1, boundsheet(62), boundsheet(62), eof(), bof(), eof()}), {0xE1},
     cat({bof(), boundsheet(56), boundsheet(62), eof(), bof(), eof()}), true,
     {0x09, 0x0A, 0x85, 0xE1}, {0xE1}, ""},
    {"only_first_dbcell_offset_of_index_changes",
     cat({bof(), e1, index_rec({54, 62}), dbcell(), dbcell(), eof()}), {0xE1},
     cat({bof(), index_rec({48, 62}), dbcell(), dbcell(), eof()}), true,
     {0x09, 0x0A, 0x0B, 0xD7, 0xE1}, {0xE1}, ""},
    {"second_index_in_substream_not_patched",
     cat({bof(), e1, index_rec({74}), index_rec({74}), dbcell(), eof()}), {0xE1},
     cat({bof(), index_rec({68}), index_rec({74}), dbcell(), eof()}), true,
     {0x09, 0x0A, 0x0B, 0xD7, 0xE1}, {0xE1}, ""},
    {"dbcell_without_kept_index_writes_nothing",
     cat({bof(), e1, index_rec({50}), dbcell(), eof()}), {0xE1, 0x0B},
     cat({bof(), dbcell(), eof()}), true, {0x09, 0x0A, 0x0B, 0xD7, 0xE1}, {0x0B, 0xE1}, ""},
    {"dbcell_before_index_leaves_substream_unpatched",
     cat({bof(), e1, dbcell(), index_rec({58}), dbcell(), eof()}), {0xE1},
     cat({bof(), dbcell(), index_rec({58}), dbcell(), eof()}), true,
     {0x09, 0x0A, 0x0B, 0xD7, 0xE1}, {0xE1}, ""},
    // Sheet A: BOF 62, INDEX 82, DBCELL 106; sheet B: BOF 118, INDEX 138, DBCELL 162.
    {"counters_reset_at_each_sheet",
     cat({bof(), e1, boundsheet(62), boundsheet(118), eof(), bof(), index_rec({106}), dbcell(),
          eof(), bof(), index_rec({162}), dbcell(), eof()}),
     {0xE1},
     cat({bof(), boundsheet(56), boundsheet(112), eof(), bof(), index_rec({100}), dbcell(), eof(),
          bof(), index_rec({156}), dbcell(), eof()}),
     true, {0x09, 0x0A, 0x0B, 0x85, 0xD7, 0xE1}, {0xE1}, ""},
    {"bof_of_length_zero_gets_no_fixup",
     cat({bof(), e1, boundsheet(46), eof(), rec(0x0809), rec(0x0809), eof(), eof()}), {0xE1},
     cat({bof(), boundsheet(46), eof(), rec(0x0809), rec(0x0809), eof(), eof()}), true,
     {0x09, 0x0A, 0x85, 0xE1}, {0xE1}, ""},
    // The record before the short BOUNDSHEET leaves 43 in the buffer, the offset
    // of the sheet's BOF; remembered, its patch would overwrite the next header.
    {"short_boundsheet_copied_not_remembered",
     cat({bof(), e1, with_u32_data(0x00FC, 43), rec(0x0085, {43}), eof(), bof(), eof()}), {0xE1},
     cat({bof(), with_u32_data(0x00FC, 43), rec(0x0085, {43}), eof(), bof(), eof()}), true,
     {0x09, 0x0A, 0x85, 0xE1, 0xFC}, {0xE1}, ""},
    {"short_index_copied_not_taken_as_index",
     cat({bof(), e1, rec_n(0x020B, 16), dbcell(), eof()}), {0xE1},
     cat({bof(), rec_n(0x020B, 16), dbcell(), eof()}), true, {0x09, 0x0A, 0x0B, 0xD7, 0xE1},
     {0xE1}, ""},
    {"index_after_short_index_is_the_first",
     cat({bof(), e1, rec_n(0x020B, 16), index_rec({70}), dbcell(), eof()}), {0xE1},
     cat({bof(), rec_n(0x020B, 16), index_rec({64}), dbcell(), eof()}), true,
     {0x09, 0x0A, 0x0B, 0xD7, 0xE1}, {0xE1}, ""},
    {"patch_refused_at_boundsheet", worked_example(), {0xE1},
     cat({bof(), boundsheet(46), eof()}), false, {0x09, 0x0A, 0x85, 0xE1}, {0xE1},
     "seek error: 2057, 16, -2147287015\n", 0, 1},
    {"patch_refused_at_index", worked_example(), {0xE1},
     cat({bof(), boundsheet(40), eof(), bof(), index_rec({90})}), false,
     {0x09, 0x0A, 0x0B, 0x85, 0xD7, 0xE1}, {0xE1}, "seek error: 215, 4, -2147287015\n", 0, 2},
    // The same with windows of 7 bytes, where the BOF and the DBCELL straddle two.
    {"patch_refused_at_boundsheet_for_a_straddling_bof", worked_example(), {0xE1},
     cat({bof(), boundsheet(46), eof()}), false, {0x09, 0x0A, 0x85, 0xE1}, {0xE1},
     "seek error: 2057, 16, -2147287015\n", 0, 1, 0, whole, 7},
    {"patch_refused_at_index_for_a_straddling_dbcell", worked_example(), {0xE1},
     cat({bof(), boundsheet(40), eof(), bof(), index_rec({90})}), false,
     {0x09, 0x0A, 0x0B, 0x85, 0xD7, 0xE1}, {0xE1}, "seek error: 215, 4, -2147287015\n", 0, 2, 0,
     whole, 7},
    // The first patch writes 3 of its 4 bytes: 40 replaces 46 in its low byte,
    // so the three bytes written suffice.
    {"short_patch_write_fails_silently", worked_example(), {0xE1},
     cat({bof(), boundsheet(40), eof()}), false, {0x09, 0x0A, 0x85, 0xE1}, {0xE1}, "", 0, 0, 1},

    // After FILEPASS nothing is deleted and nothing more marked; the message comes once.
    {"nothing_deleted_after_filepass",
     cat({bof(), e1, rec_n(0x002F, 6), e1, rec_n(0x00E2, 2), rec_n(0x003C, 2), rec_n(0x002F, 6),
          eof()}),
     {0xE1, 0xE2},
     cat({bof(), rec_n(0x002F, 6), e1, rec_n(0x00E2, 2), rec_n(0x003C, 2), rec_n(0x002F, 6),
          eof()}),
     true, {0x09, 0x0A, 0x2F, 0x3C, 0xE1, 0xE2}, {0xE1}, "encrypted workbook: nothing deleted.\n"},
    // Offsets: globals BOF 0, FILEPASS 20, BOUNDSHEET 30, EOF 46; sheet BOF 50,
    // INDEX 70, DBCELL 94. The INDEX field stands for enciphered bytes: it must
    // come out as it went in.
    {"enciphered_index_left_as_read",
     cat({bof(), rec_n(0x002F, 6), boundsheet(50), eof(), bof(), index_rec({0xDEADBEEF}), dbcell(),
          eof()}),
     {0xE1},
     cat({bof(), rec_n(0x002F, 6), boundsheet(50), eof(), bof(), index_rec({0xDEADBEEF}), dbcell(),
          eof()}),
     true, {0x09, 0x0A, 0x0B, 0x2F, 0x85, 0xD7}, {}, "encrypted workbook: nothing deleted.\n"},
    {"only_type_002f_is_filepass", cat({bof(), rec_n(0x022F, 2), e1, eof()}), {0xE1},
     cat({bof(), rec_n(0x022F, 2), eof()}), true, {0x09, 0x0A, 0x2F, 0xE1}, {0xE1}, ""},
};
// clang-format on

void PrintTo(const filter_case& c, std::ostream* os) { *os << c.name; }

class record_filter_table : public ::testing::TestWithParam<filter_case> {};

TEST_P(record_filter_table, copies_as_expected) {
  const filter_case& c = GetParam();
  const filter_result r = run_filter(c.input, c.targets, &c);
  EXPECT_EQ(r.clean_end, c.clean_end);
  EXPECT_EQ(r.output, c.expected_output);
  EXPECT_EQ(list_of(r.seen), c.seen);
  EXPECT_EQ(list_of(r.deleted), c.deleted);
  EXPECT_EQ(r.messages, c.messages);
}

INSTANTIATE_TEST_SUITE_P(cases, record_filter_table, ::testing::ValuesIn(filter_cases),
                         case_name{});

// Where the windows and the loans end must not show: every case without
// injected faults gives the same copy with records straddling windows at
// every place, and with loans of the output down to one byte.
TEST(record_filter, same_copy_in_windows_and_loans_of_any_size) {
  const std::size_t windows[] = {1, 2, 3, 4, 5, 7, 13, 64, 4099, 12292, 12293, 16384};
  const std::size_t rooms[] = {1, 3, 20, 4096};
  for (const filter_case& c : filter_cases) {
    if (c.input_failing_skip || c.output_failing_patch || c.output_short_patch ||
        c.output_capacity != whole || c.window != whole || c.output_refused_from != whole) {
      continue;  // shaped by its faults
    }
    for (std::size_t w : windows) {
      for (std::size_t room : rooms) {
        SCOPED_TRACE(std::string(c.name) + ", window " + std::to_string(w) + ", room " +
                     std::to_string(room));
        const filter_result r = run_filter(c.input, c.targets, nullptr, {w, room});
        EXPECT_EQ(r.clean_end, c.clean_end);
        EXPECT_EQ(r.output, c.expected_output);
        EXPECT_EQ(list_of(r.seen), c.seen);
        EXPECT_EQ(list_of(r.deleted), c.deleted);
        EXPECT_EQ(r.messages, c.messages);
      }
    }
  }
}

TEST(record_filter, worked_example_fields) {
  const filter_result r = run_filter(worked_example(), {0xE1});
  ASSERT_TRUE(r.clean_end);
  ASSERT_EQ(r.output.size(), 96u);
  EXPECT_EQ(u32_at(r.output, 24), 40u);
  EXPECT_EQ(u32_at(r.output, 80), 84u);
}

// 1000 BOUNDSHEETs, then their sheets (BOF + EOF each). One deleted record in
// the globals moves every sheet, so each patch shows. The 1000th is not
// remembered, so its sheet's BOF is a sheet error.
TEST(record_filter, thousandth_boundsheet_not_remembered) {
  constexpr std::uint32_t sheets = 1000;
  constexpr std::uint32_t globals_size = 20 + 6 + sheets * 16 + 4;
  constexpr std::uint32_t sheet_size = 20 + 4;
  bytes input = cat({bof(), e1});
  for (std::uint32_t i = 0; i < sheets; ++i) {
    const bytes b = boundsheet(globals_size + i * sheet_size);
    input.insert(input.end(), b.begin(), b.end());
  }
  const bytes sheet = cat({bof(), eof()});
  input = cat({input, eof()});
  for (std::uint32_t i = 0; i < sheets; ++i) input.insert(input.end(), sheet.begin(), sheet.end());

  const filter_result r = run_filter(input, {0xE1});
  EXPECT_FALSE(r.clean_end);
  EXPECT_EQ(r.messages, "sheet error.\n");
  // Copied: the globals less E1, then 999 sheets; the 1000th BOF is not written.
  ASSERT_EQ(r.output.size(), globals_size - 6 + 999 * sheet_size);
  for (std::uint32_t i = 0; i < sheets; ++i) {
    const std::uint32_t field = 20 + i * 16 + 4;
    const std::uint32_t expected =
        i < 999 ? globals_size - 6 + i * sheet_size : globals_size + i * sheet_size;
    ASSERT_EQ(u32_at(r.output, field), expected) << "BOUNDSHEET " << i + 1;
  }
}

TEST(record_filter, fixups_leave_output_at_its_end) {
  memory_input input(worked_example());
  memory_output output;
  auto state = std::make_unique<filter_state>();
  ASSERT_TRUE(record_filter(*state, input, output, table_of({0xE1})).clean_end);
  EXPECT_EQ(output.byte_count(), 96u);
  EXPECT_EQ(state->output_pos, 96);
  EXPECT_EQ(state->input_pos, 102);
}

struct prepare_case {
  const char* name;
  bool delete_all;
  type_list listed;
  int expected_count;
  type_list must_be_targets;
  type_list must_be_kept;
};

const std::vector<prepare_case> prepare_cases = {
    {"list_mode_clears_always_kept",
     false,
     {0x09, 0x0A, 0x12, 0x13, 0x2F, 0x85, 0x87, 0x3C, 0xE1},
     2,
     {0x3C, 0xE1},
     {0x09, 0x0A, 0x12, 0x13, 0x2F, 0x85, 0x87}},
    {"list_mode_keeps_other_listed_types",
     false,
     {0x00, 0x5D, 0xEC, 0xFF},
     4,
     {0x00, 0x5D, 0xEC, 0xFF},
     {0x01}},
    // 256 less the 74 kept in this mode and FILEPASS.
    {"delete_all_keeps_75",
     true,
     {},
     181,
     {0x02, 0x03, 0x04, 0x1C, 0x23, 0x26, 0x4D, 0x5D, 0xB6, 0xEB, 0xEC, 0xED, 0xFE},
     {0x00, 0x06, 0x09, 0x0A, 0x0B, 0x12, 0x13, 0x2F, 0x3C, 0x5C, 0x85,
      0x87, 0x8C, 0xD7, 0xDA, 0xE0, 0xE1, 0xE2, 0xFC, 0xFD, 0xFF}},
    {"delete_all_ignores_the_list", true, {0xE1, 0x09}, 181, {0x02}, {0x09, 0xE1}},
};

void PrintTo(const prepare_case& c, std::ostream* os) { *os << c.name; }

class prepare_targets_table : public ::testing::TestWithParam<prepare_case> {};

TEST_P(prepare_targets_table, applies_keep_lists) {
  const prepare_case& c = GetParam();
  type_table t = table_of(c.listed);
  prepare_targets(t, c.delete_all);
  EXPECT_EQ(static_cast<int>(list_of(t).size()), c.expected_count);
  for (int v : c.must_be_targets) EXPECT_TRUE(t.test(static_cast<std::uint8_t>(v))) << v;
  for (int v : c.must_be_kept) EXPECT_FALSE(t.test(static_cast<std::uint8_t>(v))) << v;
}

INSTANTIATE_TEST_SUITE_P(cases, prepare_targets_table, ::testing::ValuesIn(prepare_cases),
                         case_name{});

}  // namespace
}  // namespace rcdrop::test

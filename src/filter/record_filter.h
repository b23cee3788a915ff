// The record-by-record copy of the "Workbook" stream, leaving out targeted types.
#pragma once

#include <cstdint>

#include "byte_stream.h"
#include "filter/filter_outcome.h"
#include "filter/offset_fixups.h"
#include "filter/record_tally.h"
#include "type_table.h"

namespace rcdrop::filter {

// The largest data length accepted, and the size of the one record buffer.
constexpr std::uint32_t max_record_length = 12288;

// Never deleted in either mode: the substream bounds, the sheet table, the
// protection and encryption records.
constexpr std::uint8_t always_kept_types[] = {0x09, 0x0A, 0x12, 0x13, 0x2F, 0x85, 0x87};

// Not deleted with "/d": what a workbook needs to keep its cells, formats,
// names and sheet structure.
constexpr std::uint8_t all_mode_kept_types[] = {
    0x00, 0x01, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11,
    0x12, 0x13, 0x14, 0x15, 0x17, 0x18, 0x19, 0x1D, 0x1E, 0x21, 0x22, 0x25, 0x2A, 0x2B, 0x31,
    0x3C, 0x3D, 0x3E, 0x40, 0x42, 0x55, 0x59, 0x5A, 0x5C, 0x5F, 0x60, 0x61, 0x7D, 0x7E, 0x80,
    0x81, 0x82, 0x83, 0x84, 0x85, 0x87, 0x8C, 0x8D, 0x93, 0x9C, 0xA1, 0xAE, 0xAF, 0xB7, 0xBA,
    0xBC, 0xBD, 0xBE, 0xC0, 0xC1, 0xD7, 0xDA, 0xE0, 0xE1, 0xE2, 0xEF, 0xFC, 0xFD, 0xFF};

// In delete-all mode fills the table from the keep list; in both modes then
// clears the always-kept types.
void prepare_targets(type_table& target_types, bool delete_all);

struct filter_state {
  // Open substreams: 1 inside a sheet (or the globals), more inside a chart
  // embedded in a sheet.
  std::int64_t depth = 0;
  bool continued_deleted = false;  // the last record that is not a CONTINUE was deleted
  std::int32_t input_pos = 0;      // header of the record in hand, in the input
  std::int32_t output_pos = 0;     // where the next kept header goes: bytes written so far
  filter_outcome outcome;          // clean_end, encrypted, the seen and deleted tables among it
  fixup_state fixups;
  // Where a survey wants each record counted; null in a copy. A survey's
  // records take an instance of the quick loop that counts them.
  record_tally* tally = nullptr;
  unsigned char record_buffer[max_record_length];
};

// Copies input to output until a stop condition and returns what it came to
// (state.outcome): clean_end is true only when the copy stopped outside every
// substream. Prints nothing. The state starts as constructed; a run calls
// this once.
const filter_outcome& record_filter(filter_state& state, input_stream& input, output_stream& output,
                                    const type_table& target_types);

}  // namespace rcdrop::filter

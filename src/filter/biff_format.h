// Record types and fields of the BIFF8 records that the filter acts on by
// name: the one place that spells them. (The compound-file format's own are
// in storage/cfb_format.h.)
#pragma once

#include <cstdint>

namespace rcdrop::filter::biff {

// Full 16-bit types: the substream bounds and the encryption record.
constexpr std::uint16_t bof_type = 0x0809;
constexpr std::uint16_t eof_type = 0x000A;
constexpr std::uint16_t filepass_type = 0x002F;

// Low bytes, by which records are grouped.
constexpr std::uint8_t continue_low = 0x3C;
constexpr std::uint8_t boundsheet_low = 0x85;
constexpr std::uint8_t index_low = 0x0B;
constexpr std::uint8_t dbcell_low = 0xD7;

// Where the offset fields sit in a record's data, and the least data that
// holds them: a BOUNDSHEET's stream offset of its sheet's BOF, an INDEX's
// first DBCELL offset.
constexpr std::uint32_t boundsheet_bof_field = 0;
constexpr std::uint32_t boundsheet_min_length = boundsheet_bof_field + 4;
constexpr std::uint32_t index_dbcell_field = 16;
constexpr std::uint32_t index_min_length = index_dbcell_field + 4;

}  // namespace rcdrop::filter::biff

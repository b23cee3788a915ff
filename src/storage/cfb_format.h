// Constants of the Compound File Binary format, shared by the reader and the
// writer of this layer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "little_endian.h"

namespace rcdrop::storage::cfb {

// Compared byte by byte at the start of a file; a mismatch means another kind of file, not a
// damaged document.
constexpr std::uint8_t signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// Special sector ids.
constexpr std::uint32_t max_regular_sector = 0xFFFFFFFAu;
constexpr std::uint32_t difat_sector = 0xFFFFFFFCu;
constexpr std::uint32_t fat_sector = 0xFFFFFFFDu;
// A walk without a unit limit ends well here; one that still needs units treats it as a broken
// chain.
constexpr std::uint32_t end_of_chain = 0xFFFFFFFEu;
// The reader fills its FAT with this value before loading it, so a sector that no FAT sector
// describes cannot be followed as a link.
constexpr std::uint32_t free_sector = 0xFFFFFFFFu;

// Directory ids.
constexpr std::uint32_t no_stream = 0xFFFFFFFFu;

constexpr std::size_t header_size = 512;
// These 4-byte ids start at offset 76 and fill the header exactly: 76 + 109 * 4 = 512. Further ids
// come from the DIFAT chain.
constexpr std::size_t header_difat_count = 109;
constexpr std::size_t dir_entry_size = 128;
constexpr std::uint32_t mini_sector_size = 64;
// A stream of 4095 bytes lies in 64 mini sectors; one of 4096 bytes lies in regular sectors. The
// reader refuses a header that gives another cutoff.
constexpr std::uint32_t mini_stream_cutoff = 4096;
constexpr std::size_t max_name_units = 31;  // plus a terminating zero

// Header field offsets.
namespace hdr {
constexpr std::size_t minor_version = 24;
constexpr std::size_t major_version = 26;
constexpr std::size_t byte_order = 28;
// A power of two: 9 gives 512-byte sectors and 12 gives 4096, the two the reader accepts.
constexpr std::size_t sector_shift = 30;
constexpr std::size_t mini_sector_shift = 32;
constexpr std::size_t dir_sector_count = 40;
constexpr std::size_t fat_sector_count = 44;
constexpr std::size_t first_dir_sector = 48;
constexpr std::size_t mini_cutoff = 56;
constexpr std::size_t first_minifat_sector = 60;
constexpr std::size_t minifat_sector_count = 64;
constexpr std::size_t first_difat_sector = 68;
constexpr std::size_t difat_sector_count = 72;
constexpr std::size_t difat = 76;
}  // namespace hdr

// Directory entry field offsets.
namespace dir {
constexpr std::size_t name = 0;
constexpr std::size_t name_length = 64;
constexpr std::size_t type = 66;
constexpr std::size_t color = 67;
constexpr std::size_t left = 68;
constexpr std::size_t right = 72;
constexpr std::size_t child = 76;
constexpr std::size_t clsid = 80;
constexpr std::size_t state_bits = 96;
constexpr std::size_t creation_time = 100;
constexpr std::size_t modified_time = 108;
// In the root entry this is where the mini stream starts, and the size field is that stream's
// length.
constexpr std::size_t start_sector = 116;
// Eight bytes wide, but with 512-byte sectors the reader takes only the low four.
constexpr std::size_t size = 120;
}  // namespace dir

constexpr std::uint8_t type_unused = 0;
constexpr std::uint8_t type_storage = 1;
constexpr std::uint8_t type_stream = 2;
constexpr std::uint8_t type_root = 5;
constexpr std::uint8_t color_red = 0;
constexpr std::uint8_t color_black = 1;

}  // namespace rcdrop::storage::cfb

// What a survey counts of a record stream: for each low byte, the records and
// their bytes (headers included), and which full 16-bit types were met. The
// filter fills it as it passes each record, under its own rules (lengths,
// CONTINUE, substreams), so that a survey counts what a copy would copy.
#pragma once

#include <array>
#include <cstdint>

namespace rcdrop::filter {

struct record_tally {
  std::array<std::uint64_t, 256> records{};
  std::array<std::uint64_t, 256> bytes{};
  std::array<std::uint64_t, 65536 / 64> types{};  // a bit for each 16-bit type met

  void add(std::uint16_t type, std::uint32_t size) {
    const std::uint8_t low = type & 0xFF;
    ++records[low];
    bytes[low] += size;
    types[type >> 6] |= std::uint64_t{1} << (type & 63);
  }
  bool has(std::uint16_t type) const { return (types[type >> 6] >> (type & 63)) & 1; }
};

}  // namespace rcdrop::filter

// Small helpers that build BIFF8 record streams for the tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace rcdrop::test {

using bytes = std::vector<unsigned char>;

inline void append_u16(bytes& b, std::uint16_t v) {
  b.push_back(static_cast<unsigned char>(v));
  b.push_back(static_cast<unsigned char>(v >> 8));
}

inline void append_u32(bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// Overwrites 4 bytes at pos, little-endian.
inline void put_u32(bytes& b, std::size_t pos, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) b.at(pos + i) = static_cast<unsigned char>(v >> (8 * i));
}

inline std::uint32_t u32_at(const bytes& b, std::size_t pos) {
  return static_cast<std::uint32_t>(b.at(pos)) | (static_cast<std::uint32_t>(b.at(pos + 1)) << 8) |
         (static_cast<std::uint32_t>(b.at(pos + 2)) << 16) |
         (static_cast<std::uint32_t>(b.at(pos + 3)) << 24);
}

// A record with the given data; the length field says data.size().
inline bytes rec(std::uint16_t type, const bytes& data = {}) {
  bytes b;
  append_u16(b, type);
  append_u16(b, static_cast<std::uint16_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// A record of `length` data bytes, each `fill`.
inline bytes rec_n(std::uint16_t type, std::size_t length, unsigned char fill = 0) {
  return rec(type, bytes(length, fill));
}

inline bytes bof() { return rec_n(0x0809, 16); }
inline bytes eof() { return rec(0x000A); }

// BOUNDSHEET naming the sheet whose BOF stands at bof_offset (12 data bytes).
// Built at its full size and then filled in: GCC 12 at -O3 takes a growing
// vector's insert after push_backs for an overflow (-Wstringop-overflow).
inline bytes boundsheet(std::uint32_t bof_offset) {
  bytes data = {0, 0, 0, 0, 0, 0, 1, 0, 'S', 'h', 'e', 'e'};
  put_u32(data, 0, bof_offset);
  return rec(0x0085, data);
}

// INDEX whose DBCELL array holds the given offsets.
inline bytes index_rec(std::initializer_list<std::uint32_t> dbcells) {
  bytes data(16, 0);
  for (std::uint32_t v : dbcells) append_u32(data, v);
  return rec(0x020B, data);
}

inline bytes dbcell() { return rec_n(0x00D7, 4, 0x11); }

inline bytes cat(std::initializer_list<bytes> parts) {
  bytes b;
  for (const bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

}  // namespace rcdrop::test

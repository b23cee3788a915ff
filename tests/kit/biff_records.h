// BIFF8 records for the tests, built byte by byte (the numbers spelled here
// on purpose, apart from the filter's own): a record is a 2-byte type, a
// 2-byte length and its data, little-endian.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "kit/bytes.h"

namespace rcdrop::test {

inline void append_u16(bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}

inline void append_u32(bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline bytes u32_bytes(std::uint32_t v) {
  bytes b;
  append_u32(b, v);
  return b;
}

// Overwrites 4 bytes at pos, little-endian.
inline void put_u32(bytes& b, std::size_t pos, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) b.at(pos + i) = static_cast<std::uint8_t>(v >> (8 * i));
}

inline std::uint32_t u32_at(const bytes& b, std::size_t pos) {
  return static_cast<std::uint32_t>(b.at(pos)) | (static_cast<std::uint32_t>(b.at(pos + 1)) << 8) |
         (static_cast<std::uint32_t>(b.at(pos + 2)) << 16) |
         (static_cast<std::uint32_t>(b.at(pos + 3)) << 24);
}

inline std::uint16_t u16_at(const bytes& b, std::size_t pos) {
  return static_cast<std::uint16_t>(b.at(pos) | (b.at(pos + 1) << 8));
}

inline bytes cat(std::initializer_list<bytes> parts) {
  bytes b;
  for (const bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

// A record with the given data; the length field says data.size().
inline bytes rec(std::uint16_t type, const bytes& data = {}) {
  bytes b;
  append_u16(b, type);
  append_u16(b, static_cast<std::uint16_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// A header whose length field says length, whatever follows.
inline bytes header(std::uint16_t type, std::uint16_t length) {
  bytes b;
  append_u16(b, type);
  append_u16(b, length);
  return b;
}

// A record of `length` data bytes, each `fill`.
inline bytes rec_n(std::uint16_t type, std::size_t length, std::uint8_t fill = 0) {
  return rec(type, bytes(length, fill));
}

// BOF (0x0809) of 16 data bytes, all zero: the filter looks at its type and
// length alone.
inline bytes bof() { return rec_n(0x0809, 16); }
// The same with the version and kind a BIFF8 writer puts there: the workbook
// globals' (0x0005) and a worksheet's (0x0010).
inline bytes globals_bof() {
  return rec(0x0809, {0x00, 0x06, 0x05, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
}
inline bytes sheet_bof() {
  return rec(0x0809, {0x00, 0x06, 0x10, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
}
inline bytes eof() { return rec(0x000A); }  // EOF

// INTERFACEEND-like filler: the usual target of the tests.
inline const bytes e1 = rec_n(0x00E1, 2);

// BOUNDSHEET (0x0085) naming the sheet whose BOF stands at bof_offset (12
// data bytes). Built at its full size and then filled in: GCC 12 at -O3 takes
// a growing vector's insert after push_backs for an overflow.
inline bytes boundsheet(std::uint32_t bof_offset) {
  bytes data = {0, 0, 0, 0, 0, 0, 1, 0, 'S', 'h', 'e', 'e'};
  put_u32(data, 0, bof_offset);
  return rec(0x0085, data);
}

// INDEX (0x020B) whose DBCELL array holds the given offsets.
inline bytes index_rec(std::initializer_list<std::uint32_t> dbcells) {
  bytes data(16, 0);
  for (std::uint32_t v : dbcells) append_u32(data, v);
  return rec(0x020B, data);
}

inline bytes dbcell() { return rec_n(0x00D7, 4, 0x11); }  // DBCELL

// A small workbook stream of the types 09 0A 41 E1, and the report of a run
// that deletes E1 from it.
inline bytes small_book() { return cat({bof(), e1, rec_n(0x0041, 2), eof()}); }
inline const char* const small_book_report =
    "record:\n09 0A 41 E1\n\ntarget:\nE1\n\ndeleted:\nE1\n";

// A sheet of count records of 8000 bytes each after an E1: some 8 MB per
// thousand; and the same with the E1 deleted.
inline bytes big_book(std::size_t count) {
  bytes b = cat({bof(), e1});
  const bytes r = rec_n(0x00FC, 8000, 0x5A);
  for (std::size_t i = 0; i < count; ++i) b.insert(b.end(), r.begin(), r.end());
  const bytes end = eof();
  b.insert(b.end(), end.begin(), end.end());
  return b;
}
inline bytes big_book_cleaned(std::size_t count) {
  bytes b = big_book(count);
  b.erase(b.begin() + static_cast<std::ptrdiff_t>(bof().size()),
          b.begin() + static_cast<std::ptrdiff_t>(bof().size() + e1.size()));
  return b;
}

}  // namespace rcdrop::test

// A builder that lays out small compound documents byte by byte, apart from
// the storage layer's writer, with the places of its structures, so that
// tests can damage them precisely. Its field offsets are the format's, by
// name (storage/cfb_format.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kit/bytes.h"
#include "storage/cfb_format.h"

namespace rcdrop::test {

// One element of a document to build. Entry 0 is the root.
struct raw_node {
  std::u16string name;
  std::uint8_t type;  // 1 storage, 2 stream, 5 root
  int parent;         // index of the parent storage, -1 for the root
  bytes data;         // streams
};

// The format's free and end-of-chain marks, as the damage tables write them.
constexpr std::uint32_t none = storage::cfb::free_sector;
constexpr std::uint32_t end_of_chain = storage::cfb::end_of_chain;

// A document laid out as: mini stream, mini FAT, directory, FAT, then the
// regular streams (last, so that cutting the file's end cuts stream data).
// Each storage's children are linked as a right-leaning chain in the order
// given. The FAT has at most 109 sectors (no DIFAT).
struct raw_doc {
  bytes file;
  std::uint32_t ss = 512;
  std::vector<std::uint32_t> dir_sectors, fat_sectors, minifat_sectors, mini_sectors;
  std::vector<std::uint32_t> start;  // per entry: first sector, or first mini sector

  std::uint64_t sector_offset(std::uint32_t id) const {
    return (static_cast<std::uint64_t>(id) + 1) * ss;
  }
  // A field (storage::cfb::dir) of a directory entry.
  std::uint64_t dir_offset(std::uint32_t entry, std::size_t field) const {
    const std::uint32_t per = ss / storage::cfb::dir_entry_size;
    return sector_offset(dir_sectors[entry / per]) + (entry % per) * storage::cfb::dir_entry_size +
           field;
  }
  std::uint64_t fat_offset(std::uint32_t index) const {
    return sector_offset(fat_sectors[index / (ss / 4)]) + 4 * (index % (ss / 4));
  }
  std::uint64_t minifat_offset(std::uint32_t index) const {
    return sector_offset(minifat_sectors[index / (ss / 4)]) + 4 * (index % (ss / 4));
  }
  void put(std::uint64_t at, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) file.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
  }
  void put32(std::uint64_t at, std::uint32_t v) { put(at, v, 4); }
  void put16(std::uint64_t at, std::uint16_t v) { put(at, v, 2); }
};

raw_doc build_raw(const std::vector<raw_node>& nodes, unsigned shift = 9);

}  // namespace rcdrop::test

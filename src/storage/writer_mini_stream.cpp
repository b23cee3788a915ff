/*
 * Packs small streams one after another into a shared stream of 64-byte units and keeps a table
 * linking each one's units; freeing only marks table entries, so neither the bytes nor the table
 * shrink and the space is not reused.
 */
#include "storage/writer_mini_stream.h"

#include "storage/cfb_format.h"

namespace rcdrop::storage::writer_detail {

namespace {

std::uint64_t mini_units(std::uint64_t size) {
  return (size + cfb::mini_sector_size - 1) / cfb::mini_sector_size;
}

}  // namespace

std::uint32_t mini_stream::add(sector_file& file, const std::uint8_t* bytes, std::uint64_t size) {
  static const std::uint8_t zeros[cfb::mini_sector_size] = {};
  const auto first = static_cast<std::uint32_t>(minifat_.size());
  const std::uint64_t units = mini_units(size);
  // The zeros keep a unit's index in minifat_ equal to its place in bytes_: 100 bytes take 2
  // units, so 28 zeros follow.
  const std::uint64_t padding = units * cfb::mini_sector_size - size;
  const std::uint64_t failures_before = file.failures();
  // As one append: the padding only when the bytes did not meet a failed flush.
  if (bytes_.append_regular(file, bytes, size, false)) {
    bytes_.append_regular(file, zeros, padding, false);
  }
  if (file.failures() != failures_before) file.mark_unfinishable();
  for (std::uint64_t i = 0; i < units; ++i) {
    minifat_.push_back(i + 1 < units ? static_cast<std::uint32_t>(first + i + 1)
                                     : cfb::end_of_chain);
  }
  return first;
}

void mini_stream::free(std::uint32_t start, std::uint64_t size) {
  const std::uint64_t units = mini_units(size);
  for (std::uint64_t k = 0; k < units; ++k) minifat_[start + k] = cfb::free_sector;
}

}  // namespace rcdrop::storage::writer_detail

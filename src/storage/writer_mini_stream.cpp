#include "storage/writer_mini_stream.h"

#include "storage/cfb_format.h"

namespace rcdrop::storage::writer_detail {

namespace {

std::uint64_t mini_units(std::uint64_t size) {
  return (size + cfb::mini_sector_size - 1) / cfb::mini_sector_size;
}

}  // namespace

std::uint32_t mini_stream::add(sector_file& file, std::vector<std::uint8_t> bytes,
                               std::uint64_t size) {
  const auto first = static_cast<std::uint32_t>(minifat_.size());
  const std::uint64_t units = mini_units(size);
  bytes.resize(units * cfb::mini_sector_size, 0);
  const std::uint64_t failures_before = file.failures();
  static_cast<void>(bytes_.append_regular(file, bytes.data(), bytes.size(), false));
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

// The writer's mini stream: the bytes of every small stream, 64-byte mini
// sectors of them, in regular sectors of its own, and the mini FAT that
// chains each small stream's mini sectors.
#pragma once

#include <cstdint>
#include <vector>

#include "storage/writer_sector_file.h"
#include "storage/writer_stream_buffer.h"

namespace rcdrop::storage::writer_detail {

class mini_stream {
 public:
  // Moves a finished small stream's size bytes in, padded to whole mini
  // sectors; returns its first mini sector. Bytes lost on the way leave the
  // document unfinishable: the mini FAT places them all the same.
  std::uint32_t add(sector_file& file, const std::uint8_t* bytes, std::uint64_t size);
  // Frees the mini sectors of a small stream that is taken out again.
  void free(std::uint32_t start, std::uint64_t size);
  // Its last bytes to the file, before the tables are written.
  void flush(sector_file& file) { static_cast<void>(bytes_.flush(file, false)); }

  std::uint64_t size() const { return bytes_.size(); }
  const sector_chain& sectors() const { return bytes_.sectors(); }
  const std::vector<std::uint32_t>& minifat() const { return minifat_; }

 private:
  stream_buffer bytes_;
  std::vector<std::uint32_t> minifat_;
};

}  // namespace rcdrop::storage::writer_detail

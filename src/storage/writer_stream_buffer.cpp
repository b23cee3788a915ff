#include "storage/writer_stream_buffer.h"

#include <algorithm>
#include <cstring>

#include "storage/cfb_format.h"

namespace rcdrop::storage::writer_detail {

bool stream_buffer::end_padded_loan(sector_file& file, std::uint64_t pos, const std::uint8_t* bytes,
                                    std::size_t count) {
  if (file.write_over(sectors_, pos, bytes, count)) return true;
  size_ = pos;
  return false;
}

bool stream_buffer::append_regular(sector_file& file, const std::uint8_t* bytes, std::uint64_t n,
                                   bool may_cut_back) {
  regular_ = true;
  while (n > 0) {
    const auto take =
        static_cast<std::size_t>(std::min<std::uint64_t>(n, write_buffer_limit - buffered_));
    reserve(buffered_ + take);
    std::memcpy(buffer_.get() + buffered_, bytes, take);
    bytes += take;
    buffered_ += take;
    size_ += take;
    n -= take;
    if (buffered_ >= write_buffer_limit && !flush(file, may_cut_back)) return false;
  }
  return true;
}

bool stream_buffer::overwrite(sector_file& file, std::uint64_t pos, const std::uint8_t* bytes,
                              std::uint64_t n) {
  if (!file.taking_writes()) return false;
  if (!regular_) {
    std::memcpy(held_.get() + pos, bytes, static_cast<std::size_t>(n));
    return true;
  }
  // Sectors first, then the buffer.
  const std::uint64_t stored = sector_bytes();
  const std::uint64_t in_sectors = pos < stored ? std::min(pos + n, stored) - pos : 0;
  if (in_sectors > 0 && !file.write_over(sectors_, pos, bytes, in_sectors)) return false;
  if (in_sectors < n) {
    std::memcpy(buffer_.get() + (pos + in_sectors - stored), bytes + in_sectors,
                static_cast<std::size_t>(n - in_sectors));
  }
  return true;
}

bool stream_buffer::flush(sector_file& file, bool may_cut_back) {
  if (buffered_ == 0) return file.taking_writes();
  const std::size_t count = (buffered_ + sector_size - 1) / sector_size;
  const std::size_t padded = count * sector_size;  // the limit is whole sectors: within the buffer
  std::memset(buffer_.get() + buffered_, 0, padded - buffered_);
  const std::uint64_t stored = sector_bytes();
  const std::uint32_t first = file.sectors_used();
  const bool ok =
      file.allocate(sectors_, count) && file.write(sector_offset(first), buffer_.get(), padded);
  buffered_ = 0;
  if (!ok && may_cut_back) truncate(file, stored);
  return ok;
}

void stream_buffer::release_memory() {
  held_.reset();
  buffer_.reset();
  capacity_ = 0;
  buffered_ = 0;
}

// Reaching the cutoff: the bytes so far go to the write-back buffer.
void stream_buffer::to_regular() {
  regular_ = true;
  const auto held = static_cast<std::size_t>(size_);
  reserve(held);
  if (held > 0) std::memcpy(buffer_.get(), held_.get(), held);
  buffered_ = held;
  held_.reset();
}

// Makes the buffer hold at least need bytes (need <= write_buffer_limit),
// keeping the bytes buffered.
void stream_buffer::reserve(std::size_t need) {
  if (need <= capacity_) return;
  std::size_t grown = std::max(capacity_ * 2, first_buffer_size);
  while (grown < need) grown *= 2;
  grown = std::min(grown, write_buffer_limit);
  std::unique_ptr<std::uint8_t[]> bigger(new std::uint8_t[grown]);
  if (buffered_ > 0) std::memcpy(bigger.get(), buffer_.get(), buffered_);
  buffer_ = std::move(bigger);
  capacity_ = grown;
}

// Cuts a stream in regular sectors back to size bytes, freeing the sectors
// past it.
void stream_buffer::truncate(sector_file& file, std::uint64_t size) {
  if (size >= sector_bytes()) {
    buffered_ = static_cast<std::size_t>(size - sector_bytes());
  } else {
    buffered_ = 0;
    // The sectors past it are in no chain any more: free in the FAT.
    sectors_.truncate((size + sector_size - 1) / sector_size);
  }
  if (regular_ && size > 0 && size < cfb::mini_stream_cutoff) file.mark_unfinishable();
  size_ = size;
}

}  // namespace rcdrop::storage::writer_detail

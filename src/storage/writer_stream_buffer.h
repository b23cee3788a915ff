// The bytes of one stream being written, on their way to the file.
//
// A stream below the mini-stream cutoff (4096 bytes) is held whole in memory
// until it is finished, when it moves into the mini stream. A longer one is
// in regular sectors: the sectors hold it from offset 0, and a write-back
// buffer the bytes from the end of the sectors on. The buffer goes to newly
// allocated sectors at the end of the file when it holds 1 MiB, so memory
// grows only with the runs of the stream's chain; it grows towards that by
// doubling from 64 KiB, so that a stream of a few kilobytes (and a document
// of many) does not take a megabyte for each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "storage/cfb_format.h"
#include "storage/sector_chain.h"
#include "storage/writer_sector_file.h"

namespace rcdrop::storage::writer_detail {

constexpr std::size_t write_buffer_limit = 1024 * 1024;
constexpr std::size_t first_buffer_size = 64 * 1024;
// The largest stream version 3 allows.
constexpr std::uint64_t stream_size_limit = 0x7FFFFFFF;
// The most a small stream holds: one byte below the mini-stream cutoff.
constexpr std::size_t held_capacity = cfb::mini_stream_cutoff - 1;

class stream_buffer {
 public:
  std::uint64_t size() const { return size_; }
  // In regular sectors; otherwise held whole in memory (below the cutoff).
  bool regular() const { return regular_; }
  // A small stream's bytes (size() of them), or null before any.
  const std::uint8_t* held() const { return held_.get(); }
  const sector_chain& sectors() const { return sectors_; }

  // Lends room at the end of a stream that is not in its padded last sector:
  // in the held bytes while the stream stays below the cutoff, else in the
  // write-back buffer, which is flushed first when full. The room counts as
  // written; give_back returns its unused end. False when no byte can be
  // taken: a refused write, the size limit.
  bool lend(sector_file& file, std::uint8_t*& data, std::size_t& size);
  void give_back(std::size_t count);

  // The room in the padded last sector, which after a flush is on the file:
  // the caller lends it from a copy of its own and writes it in place when
  // the loan ends (end_padded_loan). Zero where there is none.
  std::size_t padded_room() const;
  void lend_padded(std::size_t count) { size_ += count; }
  void give_back_padded(std::size_t count) { size_ -= count; }
  // Writes the loan's count bytes at pos in place; if the file refuses them,
  // the stream ends at pos, as before the loan.
  bool end_padded_loan(sector_file& file, std::uint64_t pos, const std::uint8_t* bytes,
                       std::size_t count);

  // Appends n bytes to a stream kept in regular sectors from its start (the
  // mini stream, as small streams move into it, and the tables). Neither is
  // ever flushed but by an append that fills its buffer (whole sectors) or
  // after its last append, so each append starts past its last sector. False
  // when a flush failed (see flush for may_cut_back).
  bool append_regular(sector_file& file, const std::uint8_t* bytes, std::uint64_t n,
                      bool may_cut_back);

  // Writes n bytes over bytes the stream holds, from pos on; its length
  // stays. False when the file refused them.
  bool overwrite(sector_file& file, std::uint64_t pos, const std::uint8_t* bytes, std::uint64_t n);

  // Moves the write-back buffer to newly allocated sectors, the last one
  // padded with zeros. If the file refuses them, a stream that may be cut
  // back ends where its sectors already on the file do: it never claims
  // bytes that are not there. (The mini stream may not: the mini FAT already
  // places streams in it.)
  bool flush(sector_file& file, bool may_cut_back = true);

  // Lets go of the memory of a finished stream: the held bytes and the
  // buffer, their capacity too.
  void release_memory();

 private:
  void to_regular();
  void reserve(std::size_t need);
  void truncate(sector_file& file, std::uint64_t size);
  std::uint64_t sector_bytes() const { return sectors_.size() * sector_size; }

  std::uint64_t size_ = 0;
  bool regular_ = false;
  // Room for a small stream, taken at its first loan and left as it is:
  // whatever the loans lend is written before it counts.
  std::unique_ptr<std::uint8_t[]> held_;
  sector_chain sectors_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t capacity_ = 0;  // of buffer_: a multiple of the sector size
  std::size_t buffered_ = 0;
};

// The loans are on the copy's path (the filter asks for room again after
// each patch): they are defined here, so that they inline into the stream.
inline bool stream_buffer::lend(sector_file& file, std::uint8_t*& data, std::size_t& size) {
  if (!file.taking_writes() || size_ >= stream_size_limit) return false;
  if (!regular_) {
    if (size_ + 1 < cfb::mini_stream_cutoff) {
      if (!held_) held_.reset(new std::uint8_t[held_capacity]);
      data = held_.get() + size_;
      size = static_cast<std::size_t>(held_capacity - size_);
      size_ = held_capacity;
      return true;
    }
    to_regular();
  }
  if (buffered_ >= write_buffer_limit && !flush(file)) return false;
  if (buffered_ == capacity_) reserve(buffered_ + 1);
  size = static_cast<std::size_t>(
      std::min<std::uint64_t>(capacity_ - buffered_, stream_size_limit - size_));
  data = buffer_.get() + buffered_;
  buffered_ += size;
  size_ += size;
  return true;
}

inline void stream_buffer::give_back(std::size_t count) {
  size_ -= count;
  if (!regular_) return;
  buffered_ -= count;
  // Room lent across the cutoff and handed back below it: the stream is
  // small again, as if the room had never been lent. Readers look for a
  // stream below the cutoff in the mini stream. Nothing has reached its
  // sectors yet (the buffer flushes at a megabyte), so every byte is here.
  if (size_ < cfb::mini_stream_cutoff && sectors_.empty()) {
    if (!held_) held_.reset(new std::uint8_t[held_capacity]);
    if (buffered_ > 0) std::memcpy(held_.get(), buffer_.get(), buffered_);
    regular_ = false;
    buffered_ = 0;
  }
}

inline std::size_t stream_buffer::padded_room() const {
  return regular_ && size_ < sector_bytes() ? static_cast<std::size_t>(sector_bytes() - size_) : 0;
}

}  // namespace rcdrop::storage::writer_detail

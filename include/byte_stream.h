// The seam between the record filter and the streams of a compound document.
//
// Both directions lend their buffers, as protobuf's zero-copy streams do: the
// reading stream lends a window of its bytes (next), the writing stream room
// to fill, so that a caller parses records where they lie and copies a run of
// them with one memcpy. back_up hands back the unused end of the last loan.
//
// Beside the seam the input keeps the positioned calls of the platform's
// stream (read, seek), for callers that take a few bytes at a time; the
// output writes over what it holds (patch_at), and only there.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "status.h"

namespace rcdrop {

enum seek_origin : std::uint32_t {
  stream_seek_set = 0,  // from the start of the stream
  stream_seek_cur = 1,  // from the current position
};

class input_stream {
 public:
  virtual ~input_stream() = default;

  // Lends the bytes from the current position on, at least 1, and moves past
  // them. False at the end of the stream, or where the document is broken
  // (read_status then tells).
  virtual bool next(const std::uint8_t*& data, std::size_t& size) = 0;

  // Hands back the last count bytes of the last loan; count is at most its size.
  virtual void back_up(std::size_t count) = 0;

  // Moves forward over count bytes without reading them, past the end too.
  // Negative status when the position would not fit a signed 64-bit offset.
  virtual status skip(std::uint64_t count) = 0;

  // The current position: bytes lent (less those handed back) and skipped.
  virtual std::uint64_t byte_count() const = 0;

  // Negative once the stream ended early: the document is damaged or the
  // medium failed, so a short count was no end.
  virtual status read_status() const { return s_ok; }

  // Moves to any position, back or forth. Negative status before the start.
  virtual status seek(std::int64_t offset, seek_origin origin) = 0;

  // Copies up to count bytes through the loans; fewer only at the end.
  std::uint32_t read(void* buffer, std::uint32_t count) {
    auto* to = static_cast<std::uint8_t*>(buffer);
    std::uint32_t done = 0;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    while (done < count && next(data, size)) {
      const std::size_t take = std::min<std::size_t>(size, count - done);
      std::memcpy(to + done, data, take);
      done += static_cast<std::uint32_t>(take);
      back_up(size - take);
    }
    return done;
  }
};

class output_stream {
 public:
  virtual ~output_stream() = default;

  // Lends room at the end of the stream, at least 1 byte, which counts as
  // written from here on. False when the stream takes no more bytes: the
  // medium refused what was written, or the stream is at its size limit.
  virtual bool next(std::uint8_t*& data, std::size_t& size) = 0;

  // Hands back the last count bytes of the last loan, unwritten.
  virtual void back_up(std::size_t count) = 0;

  // Bytes written: the end, where the next loan starts.
  virtual std::uint64_t byte_count() const = 0;

  // Writes count bytes over bytes already written, at offset; the end stays
  // where it is. s_ok when written; stg_e_writefault when the medium took
  // fewer (a short write is a failure, never a success); another negative
  // status when the bytes are no place in the stream (before its start or
  // past what was written).
  virtual status patch_at(std::int64_t offset, const void* bytes, std::size_t count) = 0;

  // Pushes every byte written so far to the medium; negative when any of them
  // could not be stored.
  virtual status flush() { return s_ok; }

  // Copies count bytes to the end through the loans. False when the stream
  // took fewer.
  bool append(const void* bytes, std::size_t count) {
    auto* from = static_cast<const std::uint8_t*>(bytes);
    std::uint8_t* room = nullptr;
    std::size_t size = 0;
    while (count > 0) {
      if (!next(room, size)) return false;
      const std::size_t take = std::min(size, count);
      std::memcpy(room, from, take);
      back_up(size - take);
      from += take;
      count -= take;
    }
    return true;
  }
};

}  // namespace rcdrop

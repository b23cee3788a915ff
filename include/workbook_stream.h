// A positioned byte stream inside a compound document.
#pragma once

#include <cstdint>

#include "status.h"

namespace rcdrop {

enum seek_origin : std::uint32_t {
  stream_seek_set = 0,  // from the start of the stream
  stream_seek_cur = 1,  // from the current position
};

class workbook_stream {
 public:
  virtual ~workbook_stream() = default;

  // Returns the count delivered: fewer than asked only at the end of the stream
  // (or where the document is broken).
  virtual std::uint32_t read(void* buffer, std::uint32_t count) = 0;

  // Returns the count written at the current position; fewer than asked when the
  // stream is read-only or the medium refused the bytes.
  virtual std::uint32_t write(const void* buffer, std::uint32_t count) = 0;

  // Negative status on failure (a position before the start, for one).
  virtual status seek(std::int64_t offset, seek_origin origin) = 0;

  // Pushes every byte written so far to the medium; negative when any of them
  // could not be stored. Reading streams return s_ok.
  virtual status flush() { return s_ok; }

  // Negative once a read delivered fewer bytes than asked before the end of the
  // stream: the document is damaged or the medium failed, so that short count
  // was no end. Writing streams return s_ok.
  virtual status read_status() const { return s_ok; }
};

}  // namespace rcdrop

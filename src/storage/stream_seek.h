// Where a Seek lands, the same for the reading and the writing streams.
#pragma once

#include <cstdint>

#include "byte_stream.h"
#include "status.h"

namespace rcdrop::storage {

// From the start or from current; never before the start, and never past what
// a signed 64-bit offset holds. Negative status otherwise, target unchanged.
inline status seek_target(std::uint64_t current, std::int64_t offset, seek_origin origin,
                          std::uint64_t& target) {
  std::int64_t base;
  if (origin == stream_seek_set) {
    base = 0;
  } else if (origin == stream_seek_cur) {
    base = static_cast<std::int64_t>(current);
  } else {
    return stg_e_invalidfunction;
  }
  if (offset > 0 && base > INT64_MAX - offset) return stg_e_invalidfunction;
  const std::int64_t landed = base + offset;
  if (landed < 0) return stg_e_invalidfunction;
  target = static_cast<std::uint64_t>(landed);
  return s_ok;
}

}  // namespace rcdrop::storage

// Copying the few bytes of a record field without a call.
#pragma once

#include <cstdint>
#include <cstring>

namespace rcdrop::storage {

// Out of line, so that a caller's fast path can end in a jump to it and needs
// no stack frame of its own.
[[gnu::noinline]] inline std::uint32_t copy_long(std::uint8_t* to, const std::uint8_t* from,
                                                 std::uint32_t count) {
  std::memcpy(to, from, count);
  return count;
}

// Copies count bytes (at least 1) and returns count. Up to 16 bytes, the
// length of most record fields and of many records, take two fixed-size
// copies that may overlap; longer runs go to memcpy.
inline std::uint32_t copy_bytes(std::uint8_t* to, const std::uint8_t* from, std::uint32_t count) {
  if (count == 2) {  // a record's type or length: most calls
    std::memcpy(to, from, 2);
  } else if (count >= 8) {
    if (count > 16) return copy_long(to, from, count);
    std::uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + count - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + count - 8, &tail, 8);
  } else if (count >= 4) {
    std::uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + count - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + count - 4, &tail, 4);
  } else if (count >= 2) {
    std::uint16_t head, tail;
    std::memcpy(&head, from, 2);
    std::memcpy(&tail, from + count - 2, 2);
    std::memcpy(to, &head, 2);
    std::memcpy(to + count - 2, &tail, 2);
  } else {
    *to = *from;
  }
  return count;
}

}  // namespace rcdrop::storage

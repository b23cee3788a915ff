// The 4 bytes in front of every BIFF record.
#pragma once

#include <cstdint>

#include "little_endian.h"

namespace rcdrop {

struct record_header {
  std::uint16_t type = 0;    // little-endian on disk
  std::uint16_t length = 0;  // data bytes that follow the header
};

constexpr std::uint32_t record_header_size = 4;

}  // namespace rcdrop

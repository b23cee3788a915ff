// The 4 bytes in front of every BIFF record: its 16-bit type, then the
// length of the data that follows, both little-endian.
#pragma once

#include <cstdint>

namespace rcdrop {

constexpr std::uint32_t record_header_size = 4;

}  // namespace rcdrop

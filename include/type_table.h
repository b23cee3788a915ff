// One flag for each low byte of a record type: types are grouped by it alone.
#pragma once

#include <array>
#include <cstdint>

namespace rcdrop {

struct type_table {
  std::array<bool, 256> flags{};

  void set(std::uint8_t t) { flags[t] = true; }
  void clear(std::uint8_t t) { flags[t] = false; }
  bool test(std::uint8_t t) const { return flags[t]; }
  void set_all() { flags.fill(true); }
  void clear_all() { flags.fill(false); }
};

}  // namespace rcdrop

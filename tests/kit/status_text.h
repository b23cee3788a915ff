// A status in a test's message: its code in hexadecimal, as the platform's
// documentation lists them.
#pragma once

#include <ios>
#include <ostream>

#include "status.h"

namespace rcdrop {

inline std::ostream& operator<<(std::ostream& out, status s) {
  const std::ios_base::fmtflags flags = out.flags();
  out << "0x" << std::hex << static_cast<std::uint32_t>(s.code());
  out.flags(flags);
  return out;
}

}  // namespace rcdrop

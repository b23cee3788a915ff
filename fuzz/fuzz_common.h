// Shared by the fuzz targets: an abort that libFuzzer reports as a finding when
// a property of the code does not hold.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace rcdrop::fuzz {

[[noreturn]] inline void property_failed(const char* what) {
  std::fprintf(stderr, "property failed: %s\n", what);
  std::abort();
}

#define RCDROP_FUZZ_CHECK(cond)                          \
  do {                                                   \
    if (!(cond)) ::rcdrop::fuzz::property_failed(#cond); \
  } while (0)

}  // namespace rcdrop::fuzz

// The library's options and results owned by the tests: freed by the
// library's own calls when they go out of scope.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "rcdrop.h"

namespace rcdrop::test {

struct options_deleter {
  void operator()(rcdrop_options* o) const { rcdrop_options_free(o); }
};
struct result_deleter {
  void operator()(rcdrop_result* r) const { rcdrop_result_free(r); }
};
using options_ptr = std::unique_ptr<rcdrop_options, options_deleter>;
using result_ptr = std::unique_ptr<rcdrop_result, result_deleter>;

inline options_ptr new_options() {
  rcdrop_options* raw = nullptr;
  EXPECT_EQ(rcdrop_options_new(&raw), RCDROP_OK);
  return options_ptr(raw);
}

}  // namespace rcdrop::test

// The states of a status: s_ok and s_false are both successes but never equal,
// every negative code is a failure, and the code is the platform's number.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kit/case_names.h"
#include "kit/status_text.h"
#include "status.h"

namespace rcdrop {
namespace {

struct status_case {
  const char* name;
  status value;
  bool failed;
  std::int32_t code;
};

void PrintTo(const status_case& c, std::ostream* os) { *os << c.name; }

const std::vector<status_case> status_cases = {
    {"default_is_s_ok", status(), false, 0},
    {"s_ok", s_ok, false, 0},
    {"s_false_succeeds", s_false, false, 1},
    {"largest_success", status(0x7FFFFFFF), false, 0x7FFFFFFF},
    {"minus_one", status(-1), true, -1},
    {"lowest_code", status(INT32_MIN), true, INT32_MIN},
    // As a message prints it with %d.
    {"seek_error", stg_e_seekerror, true, -2147287015},
    {"short_write", stg_e_writefault, true, -2147287011},
    {"medium_full", stg_e_mediumfull, true, -2147286928},
};

class states : public ::testing::TestWithParam<status_case> {};

TEST_P(states, failure_is_the_sign_of_the_code) {
  const status_case& c = GetParam();
  EXPECT_EQ(c.value.failed(), c.failed);
  EXPECT_EQ(failed(c.value), c.failed);
  EXPECT_EQ(c.value.code(), c.code);
  EXPECT_EQ(c.value, status(c.code));
}

INSTANTIATE_TEST_SUITE_P(table, states, ::testing::ValuesIn(status_cases), test::case_name{});

TEST(status, the_two_successes_stay_apart) {
  EXPECT_NE(s_ok, s_false);
  EXPECT_FALSE(s_ok == s_false);
  EXPECT_EQ(status(), s_ok);
  EXPECT_NE(status(), s_false);
}

TEST(status, each_failure_is_its_own) {
  EXPECT_NE(stg_e_writefault, stg_e_mediumfull);
  EXPECT_NE(stg_e_writefault, stg_e_readfault);
  EXPECT_EQ(status_of(0x8003001Du), stg_e_writefault);
}

}  // namespace
}  // namespace rcdrop

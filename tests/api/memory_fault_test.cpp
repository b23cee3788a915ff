// Memory that runs out while a workbook is cleaned from memory: the output's
// buffer cannot grow past a limit, as when an allocation fails. The call
// says RCDROP_E_NO_MEMORY, hands out no result, and leaks nothing (the
// sanitizer build checks that); with room enough, the same call succeeds.
#include <gtest/gtest.h>

#include <string>

#include "files/borrowed_env.h"
#include "kit/bytes.h"
#include "library.h"

namespace rcdrop::test {

namespace {

TEST(library_memory, an_output_that_cannot_grow_is_out_of_memory) {
  const bytes input = read_file(std::string(RCDROP_SOURCE_DIR) + "/tests/fixtures/xlwt_large.xls");
  ASSERT_FALSE(input.empty());
  rcdrop_options options;
  options.delete_all = true;
  // The output's size, with room enough.
  std::size_t whole = 0;
  {
    files::borrowed_env env(input.data(), input.size());
    rcdrop_result* result = nullptr;
    ASSERT_EQ(api::clean_buffer_in(&options, "in.xls", env, &result), RCDROP_OK);
    whole = result->output.size();
    rcdrop_result_free(result);
  }
  ASSERT_GT(whole, 4096u);
  // Limits below it fail at the first write, in the middle of the copy and
  // in its last tables; the output's own size is room enough.
  for (const std::size_t limit :
       {std::size_t{0}, std::size_t{512}, whole / 2, whole - 100, whole}) {
    SCOPED_TRACE(limit);
    files::borrowed_env env(input.data(), input.size(), limit);
    rcdrop_result* result = reinterpret_cast<rcdrop_result*>(&options);  // must become null
    const rcdrop_error error = api::clean_buffer_in(&options, "in.xls", env, &result);
    if (limit == whole) {
      ASSERT_EQ(error, RCDROP_OK);
      ASSERT_NE(result, nullptr);
      EXPECT_EQ(result->status, RCDROP_CLEANED);
      EXPECT_EQ(result->output.size(), whole);
      rcdrop_result_free(result);
    } else {
      EXPECT_EQ(error, RCDROP_E_NO_MEMORY);
      EXPECT_EQ(result, nullptr);
    }
  }
}

}  // namespace

}  // namespace rcdrop::test

// Every allocation of a call failing in turn, as SQLite's fault loops fail
// the Nth: this test program replaces operator new, and for n = 1, 2, ...
// the nth allocation of a call throws std::bad_alloc. Each call must come
// back with RCDROP_E_NO_MEMORY and no result, or with RCDROP_OK and a
// result that is no cleaned one (a reader's table that could not be had
// reads as a document that does not open, a writer's as a copy that
// failed, as the programs say it) or the very result of a run without
// faults; never crash, never leak (the sanitizer build checks that).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "kit/bytes.h"
#include "rcdrop.h"

namespace {

// The allocation that fails, counted down on this thread only; 0: none.
thread_local long fail_countdown = 0;

void* allocate(std::size_t size) {
  if (fail_countdown > 0 && --fail_countdown == 0) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& t) noexcept {
  return operator new(size, t);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace rcdrop::test {

namespace {

struct call_outcome {
  rcdrop_error error = RCDROP_OK;
  bool fault_reached = true;
  rcdrop_status status = RCDROP_COPY_FAILED;
  std::string report;
  std::string output;
};

// The call with its nth allocation failing (0: none); leave_out: with
// elements left out, by name and as the properties.
call_outcome clean_failing(const bytes& input, const char* list, bool leave_out, long nth) {
  call_outcome o;
  rcdrop_options* options = nullptr;
  rcdrop_result* result = nullptr;
  fail_countdown = nth;
  o.error = rcdrop_options_new(&options);
  if (o.error == RCDROP_OK) {
    o.error = rcdrop_options_set_list_text(options, list, std::strlen(list));
  }
  if (o.error == RCDROP_OK && leave_out) {
    o.error = rcdrop_options_add_leave_out(options, "\001CompObj");
  }
  if (o.error == RCDROP_OK && leave_out) o.error = rcdrop_options_set_drop_properties(options, 1);
  if (o.error == RCDROP_OK) {
    o.error = rcdrop_clean_buffer(options, input.data(), input.size(), "in.xls", &result);
  }
  o.fault_reached = nth > 0 && fail_countdown == 0;
  fail_countdown = 0;
  if (o.error == RCDROP_OK) {
    EXPECT_NE(result, nullptr) << nth;
    o.status = rcdrop_result_status(result);
    o.report = rcdrop_result_report(result);
    std::size_t size = 0;
    const unsigned char* out = rcdrop_result_output(result, &size);
    if (out != nullptr) o.output.assign(reinterpret_cast<const char*>(out), size);
  } else {
    EXPECT_EQ(o.error, RCDROP_E_NO_MEMORY) << nth;
    EXPECT_EQ(result, nullptr) << nth;
  }
  rcdrop_result_free(result);
  rcdrop_options_free(options);
  return o;
}

TEST(library_allocation_faults, each_allocation_failing_is_a_status_and_leaks_nothing) {
  struct run_case {
    const char* input;
    bool leave_out;
  };
  for (const run_case& c :
       {run_case{"samples/sample.xls", false}, run_case{"tests/fixtures/lo_objects.xls", true}}) {
    SCOPED_TRACE(c.input);
    const bytes input = read_file(std::string(RCDROP_SOURCE_DIR) + "/" + c.input);
    ASSERT_FALSE(input.empty());
    const char* list = "E1\nE2\n5C\n";
    const call_outcome clean = clean_failing(input, list, c.leave_out, 0);
    ASSERT_EQ(clean.error, RCDROP_OK);
    ASSERT_EQ(clean.status, RCDROP_CLEANED);
    ASSERT_EQ(clean.report.find("left out:") != std::string::npos, c.leave_out);
    long no_memory = 0;
    long nth = 1;
    for (; nth < 100000; ++nth) {
      const call_outcome o = clean_failing(input, list, c.leave_out, nth);
      if (!o.fault_reached) break;  // every allocation of the call has failed once
      if (o.error == RCDROP_E_NO_MEMORY) ++no_memory;
      if (o.error == RCDROP_OK && o.status == RCDROP_CLEANED) {
        EXPECT_EQ(o.report, clean.report) << nth;
        EXPECT_TRUE(o.output == clean.output) << nth;
      }
    }
    EXPECT_LT(nth, 100000);
    EXPECT_GT(no_memory, 0) << "of " << nth << " allocations";
    const call_outcome last = clean_failing(input, list, c.leave_out, nth);
    EXPECT_EQ(last.report, clean.report);
    EXPECT_TRUE(last.output == clean.output);
  }
}

}  // namespace

}  // namespace rcdrop::test

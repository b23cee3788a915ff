// Faults while the other elements are handed over: an element the output holds
// is whole, whichever write the medium refuses. A stream of 4096 bytes or more
// whose bytes all fit the write-back buffer reaches the file only when its copy
// is released, and small streams reach it with the mini stream's buffer, which
// holds the bytes of many: those writes are the ones to watch.

#include <gtest/gtest.h>

#include <algorithm>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kit/biff_records.h"
#include "kit/documents.h"
#include "kit/fault_env.h"
#include "kit/scratch_dir.h"
#include "run_harness.h"

namespace rcdrop::test {
namespace {

const bytes workbook = cat({globals_bof(), eof()});

// Streams of 4096 bytes or more, each flushed on its own.
std::vector<element> big_elements() {
  return {{u"Big", false, pattern(20000, 1), {}}, {u"Huge", false, pattern(300000, 2), {}}};
}

// Small streams that together fill the mini stream's write-back buffer, so
// that it goes to the file while elements are still handed over.
std::vector<element> small_elements() {
  std::vector<element> streams;
  for (int i = 0; i < 400; ++i) {
    streams.push_back({u"s" + std::u16string(1, static_cast<char16_t>(u'A' + i / 26 % 26)) +
                           std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) +
                           std::u16string(1, static_cast<char16_t>(u'0' + i / 676)),
                       false,
                       pattern(3000 + i, 3),
                       {}});
  }
  return streams;
}

class element_faults : public ::testing::TestWithParam<std::vector<element> (*)()> {};

TEST_P(element_faults, an_element_left_in_the_output_is_whole) {
  scratch_dir dir(scratch_dir::current);
  const std::vector<element> others = GetParam()();
  const bytes input = document_of(workbook, others);
  const std::string list;
  fault_env watch(files::default_env());
  const run_result clean = run_in_current_dir(watch, input, &list, false);
  ASSERT_TRUE(clean.output_opens);
  ASSERT_EQ(clean.output.size(), others.size() + 1);  // and the Workbook

  for (std::size_t n = 0; n < watch.calls(fault_op::write); ++n) {
    fault_env env(files::default_env());
    env.inject(fault_op::write, n, fault_kind::fail);
    const run_result r = run_in_current_dir(env, input, &list, false);
    SCOPED_TRACE("write #" + std::to_string(n) + "; printed:\n" + r.text);
    ASSERT_TRUE(env.fired());
    run_report rep;
    ASSERT_TRUE(parse_report(r.text, rep));
    EXPECT_TRUE(rep.failed) << "a failed write was reported as clean";
    EXPECT_EQ(r.input_after, input);
    if (!r.output_exists) continue;
    ASSERT_TRUE(r.output_opens);
    for (const auto& [name, data] : r.output) {
      if (name == "Workbook") continue;
      EXPECT_TRUE(clean.output.count(name) && clean.output.at(name) == data)
          << "element " << name << " is not whole";
      EXPECT_TRUE(std::find(rep.not_transferred.begin(), rep.not_transferred.end(), name) ==
                  rep.not_transferred.end())
          << "element " << name << " named as left out, but there";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(documents, element_faults, ::testing::Values(big_elements, small_elements),
                         [](const ::testing::TestParamInfo<std::vector<element> (*)()>& i) {
                           return i.param == big_elements ? std::string("big")
                                                          : std::string("small");
                         });

}  // namespace
}  // namespace rcdrop::test

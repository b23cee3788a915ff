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

#include "fault_env.h"
#include "record_header.h"
#include "run/run.h"
#include "run_harness.h"
#include "storage/compound_file.h"

namespace rcdrop::test {
namespace {

std::string rec(std::uint16_t type, const std::string& data) {
  unsigned char h[4];
  write_u16le(h, type);
  write_u16le(h + 2, static_cast<std::uint16_t>(data.size()));
  return std::string(reinterpret_cast<char*>(h), 4) + data;
}

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 23);
  return s;
}

using stream_list = std::vector<std::pair<std::u16string, std::string>>;

const std::string workbook =
    rec(0x0809, std::string("\x00\x06\x05\x00", 4) + std::string(12, '\0')) + rec(0x000A, "");

// Streams of 4096 bytes or more, each flushed on its own.
stream_list big_elements() {
  return {{u"Workbook", workbook}, {u"Big", pattern(20000)}, {u"Huge", pattern(300000)}};
}

// Small streams that together fill the mini stream's write-back buffer, so
// that it goes to the file while elements are still handed over.
stream_list small_elements() {
  stream_list streams{{u"Workbook", workbook}};
  for (int i = 0; i < 400; ++i) {
    streams.push_back({u"s" + std::u16string(1, static_cast<char16_t>(u'A' + i / 26 % 26)) +
                           std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) +
                           std::u16string(1, static_cast<char16_t>(u'0' + i / 676)),
                       pattern(3000 + i)});
  }
  return streams;
}

std::string document_of(const stream_list& streams) {
  using namespace storage;
  const char* path = "made.xls";
  {
    std::unique_ptr<output_document> doc;
    EXPECT_FALSE(failed(create_docfile(path, doc)));
    for (const auto& [name, bytes] : streams) {
      std::unique_ptr<output_stream> s;
      EXPECT_FALSE(failed(doc->create_stream(name, s)));
      EXPECT_TRUE(s->append(bytes.data(), bytes.size()));
    }
    EXPECT_FALSE(failed(doc->commit()));
  }
  std::string b = read_file(path);
  std::remove(path);
  return b;
}

class element_faults : public ::testing::TestWithParam<stream_list (*)()> {};

TEST_P(element_faults, an_element_left_in_the_output_is_whole) {
  scratch_dir dir;
  const stream_list streams = GetParam()();
  const std::string input = document_of(streams);
  const std::string list;
  fault_env watch(files::default_env());
  const run_result clean = run_in_current_dir(watch, input, &list, false);
  ASSERT_TRUE(clean.output_opens);
  ASSERT_EQ(clean.output.size(), streams.size());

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
    for (const auto& [name, bytes] : r.output) {
      if (name == "Workbook") continue;
      EXPECT_TRUE(clean.output.count(name) && clean.output.at(name) == bytes)
          << "element " << name << " is not whole";
      EXPECT_TRUE(std::find(rep.not_transferred.begin(), rep.not_transferred.end(), name) ==
                  rep.not_transferred.end())
          << "element " << name << " named as left out, but there";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(documents, element_faults, ::testing::Values(big_elements, small_elements),
                         [](const ::testing::TestParamInfo<stream_list (*)()>& i) {
                           return i.param == big_elements ? std::string("big")
                                                          : std::string("small");
                         });

}  // namespace
}  // namespace rcdrop::test

// Faults while the other elements are handed over: an element the output holds
// is whole, whichever write the medium refuses. A stream of 4096 bytes or more
// whose bytes all fit the write-back buffer reaches the file only when its copy
// is released, so that write is the one to watch.

#include <gtest/gtest.h>

#include <memory>
#include <string>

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

std::string document_with_elements() {
  using namespace storage;
  const std::string workbook =
      rec(0x0809, std::string("\x00\x06\x05\x00", 4) + std::string(12, '\0')) + rec(0x000A, "");
  const char* path = "made.xls";
  {
    std::unique_ptr<output_document> doc;
    EXPECT_FALSE(failed(create_docfile(path, doc)));
    const std::pair<std::u16string, std::string> streams[] = {
        {u"Workbook", workbook}, {u"Big", pattern(20000)}, {u"Huge", pattern(300000)}};
    for (const auto& [name, bytes] : streams) {
      std::unique_ptr<workbook_stream> s;
      EXPECT_FALSE(failed(doc->create_stream(name, s)));
      EXPECT_EQ(s->write(bytes.data(), static_cast<std::uint32_t>(bytes.size())), bytes.size());
    }
    EXPECT_FALSE(failed(doc->release()));
  }
  std::string b = read_file(path);
  std::remove(path);
  return b;
}

TEST(element_faults, an_element_left_in_the_output_is_whole) {
  scratch_dir dir;
  const std::string input = document_with_elements();
  const std::string list;
  fault_env watch(storage::default_env());
  const run_result clean = run_in_current_dir(watch, input, &list, false);
  ASSERT_TRUE(clean.output_opens);
  ASSERT_EQ(clean.output.at("Big"), pattern(20000));
  ASSERT_EQ(clean.output.at("Huge"), pattern(300000));

  for (std::size_t n = 0; n < watch.calls(fault_op::write); ++n) {
    fault_env env(storage::default_env());
    env.inject(fault_op::write, n, fault_kind::fail);
    const run_result r = run_in_current_dir(env, input, &list, false);
    SCOPED_TRACE("write #" + std::to_string(n) + "; printed:\n" + r.text);
    ASSERT_TRUE(env.fired());
    EXPECT_EQ(r.text.rfind("read biff error.\n", 0), 0u) << "a failed write was reported as clean";
    EXPECT_EQ(r.input_after, input);
    if (!r.output_exists) continue;
    ASSERT_TRUE(r.output_opens);
    for (const auto& [name, bytes] : r.output) {
      if (name == "Workbook") continue;
      EXPECT_TRUE(clean.output.count(name) && clean.output.at(name) == bytes)
          << "element " << name << " is not whole";
    }
  }
}

}  // namespace
}  // namespace rcdrop::test

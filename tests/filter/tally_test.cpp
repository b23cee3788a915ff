// The survey's tally: counting changes nothing of the copy, and it counts
// every record the copy passed, kept or deleted, under the copy's rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "filter/record_filter.h"
#include "kit/biff_records.h"
#include "memory_stream.h"

namespace rcdrop::test {
namespace {

using filter::filter_outcome;
using filter::filter_state;
using filter::record_tally;

bytes head_of(const bytes& b, std::size_t n) { return bytes(b.begin(), b.begin() + n); }

struct tally_case {
  const char* name;
  // The records the copy passes, each as the kit builds it, and what lies
  // after them that it does not pass.
  std::vector<bytes> records;
  bytes rest;
  std::vector<std::uint8_t> targets;
};

const std::vector<tally_case> tally_cases = {
    {"plain", {bof(), e1, rec_n(0x0041, 2), rec_n(0x00FC, 8), eof()}, {}, {0xE1}},
    // A CONTINUE counts as its own type; it goes with the E1 before it.
    {"continue", {bof(), e1, rec_n(0x003C, 30), rec_n(0x005C, 112), eof()}, {}, {0xE1, 0x5C}},
    // A chart inside a sheet, its records sharing bytes with the sheet's.
    {"chart",
     {bof(), rec_n(0x005C, 4), bof(), rec_n(0x105C, 2), rec_n(0x1002, 16), eof(), e1, eof()},
     {},
     {0x5C}},
    // What follows the last EOF is not copied, nor counted.
    {"after the end", {bof(), e1, eof()}, cat({e1, rec_n(0x0041, 2)}), {0xE1}},
    // Encrypted: nothing deleted from the FILEPASS on, everything counted.
    {"encrypted", {bof(), rec_n(0x002F, 6), e1, rec_n(0x0041, 2), eof()}, {}, {0xE1, 0x41}},
    // A record cut short is not counted: only whole records are.
    {"cut", {bof(), e1}, head_of(rec_n(0x0041, 8), 7), {0xE1}},
    {"empty records", {bof(), rec(0x00E1), rec(0x0041), eof()}, {}, {}},
};

void PrintTo(const tally_case& c, std::ostream* os) { *os << c.name; }

struct copy_result {
  filter_outcome outcome;
  bytes output;
};

copy_result copy(const bytes& input, const type_table& targets, record_tally* tally,
                 std::size_t window) {
  memory_input in(input, window);
  memory_output out(7);
  auto state = std::make_unique<filter_state>();
  state->tally = tally;
  copy_result r{filter::record_filter(*state, in, out, targets), {}};
  r.output = out.data();
  return r;
}

class tally_table : public ::testing::TestWithParam<tally_case> {};

TEST_P(tally_table, counts_each_record_passed_and_changes_nothing) {
  const tally_case& c = GetParam();
  bytes input;
  for (const bytes& r : c.records) input.insert(input.end(), r.begin(), r.end());
  input.insert(input.end(), c.rest.begin(), c.rest.end());
  type_table targets;
  for (std::uint8_t t : c.targets) targets.set(t);

  // The counts from the kit's own records.
  std::map<std::uint8_t, std::pair<std::uint64_t, std::uint64_t>> expected;
  std::vector<std::uint16_t> types;
  for (const bytes& r : c.records) {
    const std::uint16_t type = u16_at(r, 0);
    ++expected[type & 0xFF].first;
    expected[type & 0xFF].second += r.size();
    types.push_back(type);
  }

  for (std::size_t window : {std::size_t{1}, std::size_t{5}, whole}) {
    SCOPED_TRACE("window " + std::to_string(window));
    const copy_result plain = copy(input, targets, nullptr, window);
    record_tally tally;
    const copy_result counted = copy(input, targets, &tally, window);
    EXPECT_EQ(counted.output, plain.output);
    EXPECT_EQ(counted.outcome.clean_end, plain.outcome.clean_end);
    EXPECT_EQ(counted.outcome.stop, plain.outcome.stop);
    EXPECT_EQ(counted.outcome.seen_types.flags, plain.outcome.seen_types.flags);
    EXPECT_EQ(counted.outcome.deleted_types.flags, plain.outcome.deleted_types.flags);

    for (unsigned b = 0; b < 256; ++b) {
      const auto at = expected.find(static_cast<std::uint8_t>(b));
      const std::uint64_t records = at == expected.end() ? 0 : at->second.first;
      const std::uint64_t bytes_of = at == expected.end() ? 0 : at->second.second;
      EXPECT_EQ(tally.records[b], records) << b;
      EXPECT_EQ(tally.bytes[b], bytes_of) << b;
    }
    std::vector<std::uint16_t> met;
    for (unsigned t = 0; t < 65536; ++t) {
      if (tally.has(static_cast<std::uint16_t>(t))) met.push_back(static_cast<std::uint16_t>(t));
    }
    std::vector<std::uint16_t> unique(types);
    std::sort(unique.begin(), unique.end());
    unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
    EXPECT_EQ(met, unique);
  }
}

INSTANTIATE_TEST_SUITE_P(cases, tally_table, ::testing::ValuesIn(tally_cases),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) ch = ch == ' ' ? '_' : ch;
                           return name;
                         });

}  // namespace
}  // namespace rcdrop::test

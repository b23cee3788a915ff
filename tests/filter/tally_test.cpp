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

// Records many times longer in all than the largest record, so that most lie
// more than that from the window's end, where the quick loop takes records of
// types already seen: kept and deleted by turns and in runs, a CONTINUE after
// each kind, records of the largest length, and types that share a low byte.
std::vector<bytes> long_records() {
  std::vector<bytes> r{bof()};
  for (std::size_t i = 0; i < 400; ++i) {
    r.push_back(e1);
    if (i % 3 != 0) r.push_back(rec_n(0x003C, i % 3));
    r.push_back(rec_n(0x00FC, i % 41, static_cast<std::uint8_t>(i)));
    r.push_back(rec_n(0x003C, 1 + i % 2));
    if (i % 4 == 0) {
      r.push_back(rec_n(0x00E2, i % 7));
      r.push_back(e1);
    }
    r.push_back(rec_n(i % 5 == 0 ? 0x01FD : 0x00FD, (i * 37) % 300));
    if (i % 100 == 50) r.push_back(rec_n(0x00FC, 12288));
    if (i == 200) r.push_back(rec_n(0x02FC, 20));  // the one record of its type
  }
  r.push_back(eof());
  return r;
}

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
    {"long stream kept and deleted", long_records(), {}, {0xE1, 0xE2}},
    {"long stream kept", long_records(), {}, {}},
    {"long stream deleted", long_records(), {}, {0xE1, 0xE2, 0xFC, 0xFD}},
};

void PrintTo(const tally_case& c, std::ostream* os) { *os << c.name; }

struct copy_result {
  filter_outcome outcome;
  bytes output;
};

copy_result copy(const bytes& input, const type_table& targets, record_tally* tally,
                 std::size_t window, std::size_t room, std::size_t refused_from = whole) {
  memory_input in(input, window);
  memory_output out(room);
  out.refused_from = refused_from;
  auto state = std::make_unique<filter_state>();
  state->tally = tally;
  copy_result r{filter::record_filter(*state, in, out, targets), {}};
  r.output = out.data();
  return r;
}

const std::pair<std::size_t, std::size_t> shapes[] = {
    {1, 7}, {5, 7}, {whole, 7}, {4099, 4096}, {12292, 4096}, {16384, 4096}, {whole, 4096}};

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

  // Windows and loans of a few bytes send every record to the general step;
  // longer ones let the quick loop take most, with records straddling windows
  // and runs reaching the room's end.
  for (const auto& [window, room] : shapes) {
    SCOPED_TRACE("window " + std::to_string(window) + ", room " + std::to_string(room));
    const copy_result plain = copy(input, targets, nullptr, window, room);
    record_tally tally;
    const copy_result counted = copy(input, targets, &tally, window, room);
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

// A medium that refuses the loan holding byte refused_from stops the copy at
// the kept record whose bytes filled that loan: the tally holds the records
// before it, whichever path passed them.
void expect_stop(const std::vector<bytes>& records, std::size_t room, std::size_t refused_from) {
  bytes input;
  for (const bytes& r : records) input.insert(input.end(), r.begin(), r.end());
  type_table targets;
  targets.set(0xE1);
  targets.set(0xE2);
  const std::size_t loan_end = (refused_from / room + 1) * room;

  // The kit's records before the first kept one to reach the loan's end.
  record_tally expected;
  std::size_t kept_bytes = 0;
  bytes stop_record;
  bool continued_deleted = false;
  for (const bytes& r : records) {
    const std::uint16_t type = u16_at(r, 0);
    const auto low = static_cast<std::uint8_t>(type);
    if (low != 0x3C) continued_deleted = targets.test(low);
    if (!continued_deleted) {
      kept_bytes += r.size();
      if (kept_bytes >= loan_end) {
        stop_record = r;
        break;
      }
    }
    expected.add(type, static_cast<std::uint32_t>(r.size()));
  }
  ASSERT_FALSE(stop_record.empty());

  for (std::size_t window : {std::size_t{1}, std::size_t{5}, std::size_t{4099}, whole}) {
    SCOPED_TRACE("window " + std::to_string(window));
    record_tally tally;
    const copy_result counted = copy(input, targets, &tally, window, room, refused_from);
    const copy_result plain = copy(input, targets, nullptr, window, room, refused_from);
    EXPECT_EQ(counted.outcome.stop, filter::filter_stop::write_short);
    EXPECT_EQ(counted.outcome.type, u16_at(stop_record, 0));
    EXPECT_EQ(counted.outcome.length, stop_record.size() - 4);
    EXPECT_EQ(counted.output, plain.output);
    EXPECT_EQ(tally.records, expected.records);
    EXPECT_EQ(tally.bytes, expected.bytes);
    EXPECT_EQ(tally.types, expected.types);
  }
}

TEST(tally, stops_before_the_record_the_output_refused) {
  expect_stop(long_records(), 4096, 5 * 4096 + 1000);
}

// The refused record the first of its type: the type is not met either.
TEST(tally, a_type_met_only_in_the_refused_record_is_not_met) {
  const std::vector<bytes> records = long_records();
  std::size_t kept_end = 0;
  bool continued_deleted = false;
  for (const bytes& r : records) {
    const auto low = static_cast<std::uint8_t>(u16_at(r, 0));
    if (low != 0x3C) continued_deleted = low == 0xE1 || low == 0xE2;
    if (!continued_deleted) kept_end += r.size();
    if (u16_at(r, 0) == 0x02FC) break;
  }
  expect_stop(records, kept_end, kept_end - 1);
}

}  // namespace
}  // namespace rcdrop::test

// The reader's tables: the allocation table held as runs, read from sectors
// (sectors of one value taken whole), and the claims that give every sector
// one owner.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kit/case_names.h"
#include "little_endian.h"
#include "storage/reader_tables.h"

using rcdrop::storage::reader_detail::fat_table;
using rcdrop::storage::reader_detail::sector_claims;
using rcdrop::test::case_name;

namespace {

constexpr std::uint32_t free_id = 0xFFFFFFFFu;
constexpr std::uint32_t end_id = 0xFFFFFFFEu;

struct entries_case {
  const char* name;
  std::vector<std::uint32_t> entries;
};

std::vector<std::uint32_t> chain_then(std::uint32_t from, std::uint32_t count, std::uint32_t last) {
  std::vector<std::uint32_t> v;
  for (std::uint32_t i = 0; i + 1 < count; ++i) v.push_back(from + i + 1);
  v.push_back(last);
  return v;
}

std::vector<std::uint32_t> repeated(std::uint32_t value, std::size_t count,
                                    std::vector<std::uint32_t> tail = {}) {
  std::vector<std::uint32_t> v(count, value);
  v.insert(v.end(), tail.begin(), tail.end());
  return v;
}

const entries_case entries_cases[] = {
    {"zeros, a hole", repeated(0, 128)},
    {"free", repeated(free_id, 128)},
    {"one value but the last", repeated(free_id, 127, {end_id})},
    {"one value but the first",
     [] {
       auto v = repeated(0, 128);
       v[0] = 7;
       return v;
     }()},
    {"a chain through adjacent sectors", chain_then(0, 128, end_id)},
    {"a chain, then free",
     [] {
       auto v = chain_then(0, 40, end_id);
       v.resize(128, free_id);
       return v;
     }()},
    {"two entries", {5, 5}},
    {"one entry", {end_id}},
};

void PrintTo(const entries_case& c, std::ostream* os) { *os << c.name; }

class table_entries : public ::testing::TestWithParam<entries_case> {};

// Every id's entry comes back as it was read, whether the entries were
// pushed as a sector's bytes or one by one.
TEST_P(table_entries, read_back_as_written) {
  const std::vector<std::uint32_t>& e = GetParam().entries;
  std::vector<std::uint8_t> bytes(4 * e.size());
  for (std::size_t i = 0; i < e.size(); ++i) rcdrop::write_u32le(&bytes[4 * i], e[i]);
  fat_table sector, single;
  sector.push_entries(bytes.data(), e.size());
  for (std::uint32_t v : e) single.push(v);
  for (const fat_table* t : {&sector, &single}) {
    ASSERT_EQ(t->size(), e.size());
    for (std::uint32_t id = 0; id < e.size(); ++id) {
      std::uint32_t next = 0;
      const std::uint32_t span = t->span(id, next);
      ASSERT_GE(span, 1u);
      ASSERT_LE(id + span, e.size());
      for (std::uint32_t k = 0; k + 1 < span; ++k) EXPECT_EQ(e[id + k], id + k + 1) << id;
      EXPECT_EQ(next, e[id + span - 1]) << "id " << id;
    }
  }
  EXPECT_LE(sector.memory(), single.memory());
}

INSTANTIATE_TEST_SUITE_P(cases, table_entries, ::testing::ValuesIn(entries_cases), case_name{});

TEST(fat_table, a_sector_of_one_value_is_one_run) {
  fat_table t;
  const std::vector<std::uint8_t> hole(512, 0);
  for (int i = 0; i < 1000; ++i) t.push_entries(hole.data(), 128);
  fat_table one;
  one.push(0);
  EXPECT_EQ(t.size(), 128000u);
  EXPECT_EQ(t.memory(), one.memory());
}

// Claims in order, each with what it may take: ids claimed before stop it.
TEST(sector_claims, every_id_once) {
  struct step {
    std::uint32_t first, count, claimed;
  };
  const step steps[] = {
      {10, 5, 5},                 // 10-14
      {12, 1, 0},                 // inside
      {14, 3, 0},                 // starts on the last claimed
      {5, 10, 5},                 // 5-9, up to 10
      {15, 3, 3},                 // 15-17, right after
      {4, 20, 1},                 // 4 alone, up to 5
      {20, 2, 2},                 // 20-21
      {18, 5, 2},                 // 18-19, up to 20
      {0, 0, 0},                  // nothing asked
      {3, 1, 1},                  // right before 4
      {22, 1, 1},                 // right after 21
      {0, 30, 3},                 // 0-2
      {0xFFFFFFF0u, 0x0F, 0x0F},  // at the top of the range
      {0xFFFFFFF5u, 1, 0},
  };
  sector_claims claims;
  for (const step& s : steps) {
    EXPECT_EQ(claims.claim(s.first, s.count), s.claimed) << s.first << " + " << s.count;
  }
  // Everything from 0 to 22 is claimed now, and nothing after.
  for (std::uint32_t id = 0; id <= 22; ++id) EXPECT_EQ(claims.claim(id, 1), 0u) << id;
  EXPECT_EQ(claims.claim(23, 1), 1u);
}

}  // namespace

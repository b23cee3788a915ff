// Chains held as runs of adjacent sectors: what the reader's streams and the
// writer's FAT rely on.
#include <gtest/gtest.h>

#include <vector>

#include "kit/case_names.h"
#include "storage/sector_chain.h"

using rcdrop::storage::sector_chain;
using rcdrop::test::case_name;

namespace {

struct chain_case {
  const char* name;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> appends;  // first, count
  std::vector<std::uint32_t> sectors;                            // the chain, one by one
  std::size_t runs;
};

const chain_case chain_cases[] = {
    {"empty", {}, {}, 0},
    {"adjacent appends merge", {{5, 2}, {7, 3}}, {5, 6, 7, 8, 9}, 1},
    {"a gap starts a run", {{5, 2}, {8, 1}}, {5, 6, 8}, 2},
    {"backwards starts a run", {{9, 1}, {3, 2}, {5, 1}}, {9, 3, 4, 5}, 2},
    {"a sector again starts a run", {{4, 1}, {4, 1}}, {4, 4}, 2},
    {"count 0 adds nothing", {{4, 0}, {1, 1}}, {1}, 1},
};

void PrintTo(const chain_case& c, std::ostream* os) { *os << c.name; }

class chains : public ::testing::TestWithParam<chain_case> {};

TEST_P(chains, hold_their_sectors_in_order) {
  const chain_case& c = GetParam();
  sector_chain chain;
  for (auto [first, count] : c.appends) chain.append(first, count);
  ASSERT_EQ(chain.size(), c.sectors.size());
  EXPECT_EQ(chain.runs().size(), c.runs);
  EXPECT_EQ(chain.front(), c.sectors.empty() ? 0xFFFFFFFEu : c.sectors[0]);
  for (std::size_t i = 0; i < c.sectors.size(); ++i) {
    std::uint64_t adjacent = 0;
    EXPECT_EQ(chain.at(i, adjacent), c.sectors[i]) << i;
    // Adjacent: as far as the chain's next sectors are the next ids.
    std::uint64_t expected = 1;
    while (i + expected < c.sectors.size() && c.sectors[i + expected] == c.sectors[i] + expected) {
      ++expected;
    }
    EXPECT_EQ(adjacent, expected) << i;
  }
  // Cut back to every length: the rest of the chain stays as it was.
  for (std::size_t keep = 0; keep <= c.sectors.size(); ++keep) {
    sector_chain cut = chain;
    cut.truncate(keep);
    ASSERT_EQ(cut.size(), keep);
    for (std::size_t i = 0; i < keep; ++i) EXPECT_EQ(cut.at(i), c.sectors[i]);
    cut.append(1000, 2);  // appends after a cut
    EXPECT_EQ(cut.at(keep), 1000u);
    EXPECT_EQ(cut.at(keep + 1), 1001u);
  }
}

INSTANTIATE_TEST_SUITE_P(table, chains, ::testing::ValuesIn(chain_cases), case_name{});

}  // namespace

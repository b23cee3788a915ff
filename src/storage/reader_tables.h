// The reader's tables: an allocation table held as runs, and the sector ids
// that chain walks have claimed, so that each sector has one owner at most.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <vector>

#include "little_endian.h"
#include "storage/cfb_format.h"

namespace rcdrop::storage::reader_detail {

// An allocation table (the FAT, or the mini FAT) held as runs: a run of ids
// whose entries each name the next id, the last naming any sector (a chain
// through adjacent sectors), or a run of ids with one value (free sectors,
// the FAT's own, a sparse file's holes). A file written in one go needs a few
// runs per stream, however large.
class fat_table {
 public:
  // Appends the entry of the next id.
  void push(std::uint32_t value) {
    const std::uint32_t id = size_++;
    if (!runs_.empty()) {
      run& r = runs_.back();
      if ((r.chained || r.count == 1) && r.value == id) {
        r.chained = true;
        ++r.count;
        r.value = value;
        return;
      }
      if (!r.chained && r.value == value) {
        ++r.count;
        return;
      }
    }
    runs_.push_back({id, 1, value, false});
  }

  // Appends count entries of one value: one run, however many.
  void push_repeated(std::uint32_t value, std::uint32_t count) {
    if (count == 0) return;
    push(value);
    run& r = runs_.back();
    if (r.chained) {
      runs_.push_back({size_, count - 1, value, false});
    } else {
      r.count += count - 1;
    }
    size_ += count - 1;
    if (runs_.back().count == 0) runs_.pop_back();
  }

  // Appends count entries as the table's sectors hold them (little-endian);
  // entries that all hold one value, as a hole of a sparse file does, take
  // one step.
  void push_entries(const std::uint8_t* p, std::size_t count) {
    if (count == 0) return;
    if (std::memcmp(p, p + 4, 4 * (count - 1)) == 0) {
      push_repeated(read_u32le(p), static_cast<std::uint32_t>(count));
      return;
    }
    for (std::size_t k = 0; k < count; ++k) push(read_u32le(p + 4 * k));
  }

  std::uint32_t size() const { return size_; }
  std::uint64_t memory() const { return runs_.size() * sizeof(run); }

  // From id (below size()) on, how many ids form a chain of adjacent
  // sectors, id itself included, and in `next` the entry of the last.
  std::uint32_t span(std::uint32_t id, std::uint32_t& next) const {
    const auto it = std::upper_bound(runs_.begin(), runs_.end(), id,
                                     [](std::uint32_t v, const run& r) { return v < r.first; });
    const run& r = *(it - 1);
    next = r.value;
    return r.chained ? r.first + r.count - id : 1;
  }

 private:
  struct run {
    std::uint32_t first;
    std::uint32_t count;
    std::uint32_t value;  // the last entry's, or every entry's
    bool chained;
  };
  std::vector<run> runs_;
  std::uint32_t size_ = 0;
};

// The ids that chain walks have claimed, as runs (adjacent claims merge).
class sector_claims {
 public:
  // Claims ids from first on, up to count of them, as far as none was claimed
  // before; returns how many it claimed.
  std::uint32_t claim(std::uint32_t first, std::uint32_t count) {
    if (count == 0) return 0;
    std::uint64_t last = static_cast<std::uint64_t>(first) + count - 1;
    auto next = claimed_.upper_bound(first);
    if (next != claimed_.end() && next->first <= last) last = next->first - 1;
    if (next != claimed_.begin()) {
      auto before = std::prev(next);
      if (before->second >= first) return 0;
      if (static_cast<std::uint64_t>(before->second) + 1 == first) {
        before->second = static_cast<std::uint32_t>(last);
        merge_with_next(before);
        return static_cast<std::uint32_t>(last - first + 1);
      }
    }
    merge_with_next(claimed_.emplace(first, static_cast<std::uint32_t>(last)).first);
    return static_cast<std::uint32_t>(last - first + 1);
  }

 private:
  void merge_with_next(std::map<std::uint32_t, std::uint32_t>::iterator at) {
    auto next = std::next(at);
    if (next != claimed_.end() && static_cast<std::uint64_t>(at->second) + 1 == next->first) {
      at->second = next->second;
      claimed_.erase(next);
    }
  }

  std::map<std::uint32_t, std::uint32_t> claimed_;  // first id to last id
};

}  // namespace rcdrop::storage::reader_detail

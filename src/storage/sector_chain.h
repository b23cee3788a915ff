// A chain of sectors (or of mini sectors) held as runs of adjacent ids, so
// that its memory grows with the file's fragmentation, not with its size.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "storage/cfb_format.h"

namespace rcdrop::storage {

struct sector_run {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
};

class sector_chain {
 public:
  // Adds count sectors from first on at the end of the chain.
  void append(std::uint32_t first, std::uint64_t count) {
    if (count == 0) return;
    if (!runs_.empty() &&
        runs_.back().first + static_cast<std::uint64_t>(runs_.back().count) == first) {
      runs_.back().count += static_cast<std::uint32_t>(count);
    } else {
      runs_.push_back({first, static_cast<std::uint32_t>(count)});
      starts_.push_back(size_);
    }
    size_ += count;
  }

  std::uint64_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The first sector, or the end-of-chain mark of an empty chain.
  std::uint32_t front() const { return runs_.empty() ? cfb::end_of_chain : runs_[0].first; }
  const std::vector<sector_run>& runs() const { return runs_; }

  // The index-th sector of the chain (index below size()), and in `adjacent`
  // how many sectors from it on follow each other in the file, itself included.
  std::uint32_t at(std::uint64_t index, std::uint64_t& adjacent) const {
    const std::size_t r = run_of(index);
    const std::uint64_t offset = index - starts_[r];
    adjacent = runs_[r].count - offset;
    return static_cast<std::uint32_t>(runs_[r].first + offset);
  }
  std::uint32_t at(std::uint64_t index) const {
    std::uint64_t adjacent = 0;
    return at(index, adjacent);
  }

  // Keeps the first keep sectors.
  void truncate(std::uint64_t keep) {
    if (keep >= size_) return;
    if (keep == 0) {
      *this = sector_chain();
      return;
    }
    const std::size_t r = run_of(keep - 1);
    runs_.resize(r + 1);
    starts_.resize(r + 1);
    runs_[r].count = static_cast<std::uint32_t>(keep - starts_[r]);
    size_ = keep;
  }

 private:
  std::size_t run_of(std::uint64_t index) const {
    return static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), index) -
                                    starts_.begin()) -
           1;
  }

  std::vector<sector_run> runs_;
  std::vector<std::uint64_t> starts_;  // each run's index in the chain
  std::uint64_t size_ = 0;
};

}  // namespace rcdrop::storage

// An in-memory workbook_stream with injectable faults, for the filter tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "workbook_stream.h"

namespace rcdrop::test {

class memory_stream : public workbook_stream {
 public:
  explicit memory_stream(std::vector<unsigned char> data = {}) : data_(std::move(data)) {}

  // The nth call (from 1) fails; 0 means never.
  int failing_seek = 0;
  status seek_failure = stg_e_seekerror;
  int short_write = 0;  // the nth write delivers one byte less
  status flush_result = s_ok;

  std::uint32_t read(void* buffer, std::uint32_t count) override {
    const std::size_t available = pos_ < data_.size() ? data_.size() - pos_ : 0;
    const std::size_t n = std::min<std::size_t>(count, available);
    if (n > 0) std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    return static_cast<std::uint32_t>(n);
  }

  std::uint32_t write(const void* buffer, std::uint32_t count) override {
    ++writes_;
    std::uint32_t n = count;
    if (writes_ == short_write && n > 0) --n;
    if (pos_ + n > data_.size()) data_.resize(pos_ + n);
    if (n > 0) std::memcpy(data_.data() + pos_, buffer, n);
    pos_ += n;
    return n;
  }

  status seek(std::int64_t offset, seek_origin origin) override {
    ++seeks_;
    if (seeks_ == failing_seek) return seek_failure;
    const std::int64_t base = origin == stream_seek_set ? 0 : static_cast<std::int64_t>(pos_);
    if (base + offset < 0) return stg_e_invalidfunction;
    pos_ = static_cast<std::size_t>(base + offset);  // past the end is allowed, as on the platform
    return s_ok;
  }

  status flush() override { return flush_result; }

  const std::vector<unsigned char>& data() const { return data_; }
  std::size_t position() const { return pos_; }

 private:
  std::vector<unsigned char> data_;
  std::size_t pos_ = 0;
  int writes_ = 0;
  int seeks_ = 0;
};

}  // namespace rcdrop::test

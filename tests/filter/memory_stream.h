// In-memory streams with injectable faults, for the filter tests. The input
// lends its bytes in windows of a chosen size, at fixed boundaries, so that
// records straddle windows wherever a test wants; the output lends room in
// loans of a chosen size.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "byte_stream.h"
#include "kit/status_text.h"

namespace rcdrop::test {

constexpr std::size_t whole = std::numeric_limits<std::size_t>::max();

class memory_input : public input_stream {
 public:
  explicit memory_input(std::vector<unsigned char> data, std::size_t window = whole)
      : data_(std::move(data)), window_(window) {}

  // The nth skip (from 1) fails; 0 means never.
  int failing_skip = 0;
  status skip_failure = stg_e_seekerror;

  // Each window is lent from a buffer of its own size, as the reader's window
  // is refilled: a read past its end meets no bytes of the stream.
  bool next(const std::uint8_t*& data, std::size_t& size) override {
    if (pos_ >= data_.size()) return false;
    size = std::min(window_ - pos_ % window_, data_.size() - pos_);
    if (size != lent_size_) {
      lent_ = std::make_unique<std::uint8_t[]>(size);
      lent_size_ = size;
    }
    std::memcpy(lent_.get(), data_.data() + pos_, size);
    data = lent_.get();
    pos_ += size;
    return true;
  }

  void back_up(std::size_t count) override { pos_ -= count; }

  status skip(std::uint64_t count) override {
    if (++skips_ == failing_skip) return skip_failure;
    pos_ += static_cast<std::size_t>(count);  // past the end is allowed, as on the platform
    return s_ok;
  }

  std::uint64_t byte_count() const override { return pos_; }

  status seek(std::int64_t offset, seek_origin origin) override {
    const std::int64_t base = origin == stream_seek_set ? 0 : static_cast<std::int64_t>(pos_);
    if (base + offset < 0) return stg_e_invalidfunction;
    pos_ = static_cast<std::size_t>(base + offset);
    return s_ok;
  }

 private:
  std::vector<unsigned char> data_;
  std::size_t window_;
  std::unique_ptr<std::uint8_t[]> lent_;
  std::size_t lent_size_ = 0;
  std::size_t pos_ = 0;
  int skips_ = 0;
};

class memory_output : public output_stream {
 public:
  explicit memory_output(std::size_t room = 4096) : room_(room) {}

  // Bytes it takes in all, as a medium that fills up: no room is lent past them.
  std::size_t capacity = whole;
  // Bytes from here on are lost when room is asked for after them, as on a
  // medium that fails to store a full buffer: the stream then ends here and
  // lends no more.
  std::size_t refused_from = whole;
  // The nth patch (from 1) is refused with patch_failure, or writes one byte less.
  int failing_patch = 0;
  status patch_failure = stg_e_seekerror;
  int short_patch = 0;
  status flush_result = s_ok;

  bool next(std::uint8_t*& data, std::size_t& size) override {
    if (data_.size() > refused_from) {
      data_.resize(refused_from);
      capacity = refused_from;
      return false;
    }
    const std::size_t at = data_.size();
    if (at >= capacity) return false;
    size = std::min(room_, capacity - at);
    data_.resize(at + size);
    data = data_.data() + at;
    return true;
  }

  void back_up(std::size_t count) override { data_.resize(data_.size() - count); }

  std::uint64_t byte_count() const override { return data_.size(); }

  status patch_at(std::int64_t offset, const void* bytes, std::size_t count) override {
    ++patches_;
    if (patches_ == failing_patch) return patch_failure;
    if (offset < 0 || static_cast<std::uint64_t>(offset) + count > data_.size()) {
      return stg_e_invalidfunction;
    }
    const std::size_t n = patches_ == short_patch ? count - 1 : count;
    std::memcpy(data_.data() + offset, bytes, n);
    return n == count ? s_ok : stg_e_writefault;
  }

  status flush() override { return flush_result; }

  const std::vector<unsigned char>& data() const { return data_; }

 private:
  std::vector<unsigned char> data_;
  std::size_t room_;
  int patches_ = 0;
};

}  // namespace rcdrop::test

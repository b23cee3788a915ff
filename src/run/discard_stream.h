// An output stream that keeps nothing: a survey runs the record filter into
// it, so that it counts what a copy would write without writing a document.
// Its room is one buffer lent again and again; a patch is checked as a real
// stream checks it, and then dropped.
#pragma once

#include <cstdint>
#include <vector>

#include "byte_stream.h"

namespace rcdrop::run {

class discard_stream final : public output_stream {
 public:
  discard_stream() : room_(64 * 1024) {}

  bool next(std::uint8_t*& data, std::size_t& size) override {
    data = room_.data();
    size = room_.size();
    written_ += size;
    return true;
  }
  void back_up(std::size_t count) override { written_ -= count; }
  std::uint64_t byte_count() const override { return written_; }
  status patch_at(std::int64_t offset, const void*, std::size_t count) override {
    if (offset < 0 || static_cast<std::uint64_t>(offset) + count > written_) {
      return stg_e_invalidparameter;
    }
    return s_ok;
  }

 private:
  std::vector<std::uint8_t> room_;
  std::uint64_t written_ = 0;
};

}  // namespace rcdrop::run

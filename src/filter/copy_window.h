// The two ends of the record copy: the input's window, read where the
// records lie, and the output's room, filled a run of records at a time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "byte_stream.h"

namespace rcdrop::filter::detail {

// Copies count bytes. The runs between deleted records are short (a cell
// record or a few), and a call of the library's memcpy costs more than such a
// copy: up to 32 bytes are copied as two overlapping blocks of a fixed size.
inline void copy_bytes(std::uint8_t* to, const std::uint8_t* from, std::size_t count) {
  if (count >= 8 && count <= 32) {
    if (count <= 16) {
      std::memcpy(to, from, 8);
      std::memcpy(to + count - 8, from + count - 8, 8);
    } else {
      std::memcpy(to, from, 16);
      std::memcpy(to + count - 16, from + count - 16, 16);
    }
  } else if (count >= 4 && count < 8) {
    std::memcpy(to, from, 4);
    std::memcpy(to + count - 4, from + count - 4, 4);
  } else {
    std::memcpy(to, from, count);
  }
}

// The room the output lends, filled run by run.
class output_room {
 public:
  explicit output_room(output_stream& stream) : stream_(stream) {}

  std::size_t left() const { return static_cast<std::size_t>(end_ - at_); }
  std::uint8_t* at() const { return at_; }
  std::uint8_t* end() const { return end_; }

  // Takes over where a caller that filled the room by itself got to.
  void moved_to(std::uint8_t* at) { at_ = at; }

  // Copies count bytes. More room is asked for as soon as the room is full, so
  // that a medium that refuses the bytes of a full buffer is met at the
  // record whose bytes filled it. A stream that took every byte but lends no
  // more (its size limit) fails the next copy instead.
  bool put(const std::uint8_t* bytes, std::size_t count) {
    for (;;) {
      const std::size_t take = std::min(count, left());
      if (take > 0) {
        std::memcpy(at_, bytes, take);
        at_ += take;
        bytes += take;
        count -= take;
      }
      if (at_ == end_) {
        // The loan is used up: its bytes count as written.
        written_ += static_cast<std::size_t>(end_ - loan_);
        std::size_t size = 0;
        if (!stream_.next(at_, size)) {
          at_ = end_ = loan_ = nullptr;
          return count == 0 && stream_.byte_count() == written_;
        }
        loan_ = at_;
        end_ = at_ + size;
      }
      if (count == 0) return true;
    }
  }

  // Hands the unused room back: the output then ends after the last byte put.
  void give_back() {
    if (end_ != at_) stream_.back_up(left());
    written_ += static_cast<std::size_t>(at_ - loan_);
    at_ = end_ = loan_ = nullptr;
  }

 private:
  output_stream& stream_;
  std::uint8_t* loan_ = nullptr;  // the start of the room lent last
  std::uint8_t* at_ = nullptr;
  std::uint8_t* end_ = nullptr;
  std::uint64_t written_ = 0;  // bytes put into the loans before loan_
};

// The input's window, read record by record where the records lie. Bytes
// from the start of the pending run up to its end are kept records not yet
// copied; they are copied as one span before the window moves on, before a
// deleted record and before a fix-up that patches the output.
class input_window {
 public:
  explicit input_window(input_stream& stream) : stream_(stream) {}

  std::size_t available() const { return static_cast<std::size_t>(end_ - at_); }
  const std::uint8_t* at() const { return at_; }
  const std::uint8_t* end() const { return end_; }
  const std::uint8_t* run_begin() const { return run_begin_; }

  // Takes over where a caller that read the window by itself got to: the read
  // position, which also ends the pending run, and the run's start.
  void resume(const std::uint8_t* at, const std::uint8_t* run_begin) {
    at_ = run_end_ = at;
    run_begin_ = run_begin;
  }

  // Adds count bytes at the read position to the pending run.
  void keep(std::size_t count) {
    at_ += count;
    run_end_ = at_;
  }

  // Passes over count bytes of the window.
  void pass(std::size_t count) {
    at_ += count;
    run_begin_ = run_end_ = at_;
  }

  std::size_t run_size() const { return static_cast<std::size_t>(run_end_ - run_begin_); }

  // Copies the pending run and empties it.
  bool copy_run(output_room& room) {
    const bool copied = run_end_ == run_begin_ || room.put(run_begin_, run_size());
    run_begin_ = run_end_;
    return copied;
  }

  // Copies up to count bytes into to, across windows; the pending run must
  // be empty. Returns the count copied: fewer only at the end of the input.
  std::size_t take(std::uint8_t* to, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
      if (at_ == end_) {
        std::size_t size = 0;
        if (!stream_.next(at_, size)) {
          at_ = end_ = nullptr;
          break;
        }
        end_ = at_ + size;
      }
      const std::size_t n = std::min(count - got, available());
      std::memcpy(to + got, at_, n);
      at_ += n;
      got += n;
    }
    run_begin_ = run_end_ = at_;
    return got;
  }

  // Moves over count bytes, those left in the window first.
  status skip(std::size_t count) {
    if (count <= available()) {
      pass(count);
      return s_ok;
    }
    const std::size_t rest = count - available();
    pass(available());
    return stream_.skip(rest);
  }

  // Hands what was not read back to the stream.
  void give_back() {
    if (end_ != at_) stream_.back_up(available());
    end_ = at_;
  }

 private:
  input_stream& stream_;
  const std::uint8_t* at_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  const std::uint8_t* run_begin_ = nullptr;
  const std::uint8_t* run_end_ = nullptr;
};

}  // namespace rcdrop::filter::detail

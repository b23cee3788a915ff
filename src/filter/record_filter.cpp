#include "filter/record_filter.h"

#include <cstring>

#include "record_header.h"

namespace rcdrop {

namespace {

// Stream offsets are signed 32-bit; past 2 GiB they wrap, as the platform's do.
std::int32_t advance(std::int32_t pos, std::uint32_t by) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(pos) + by);
}

// The room the output lends, filled run by run.
class output_room {
 public:
  explicit output_room(output_stream& stream) : stream_(stream) {}

  std::size_t left() const { return left_; }

  // Copies count bytes. More room is asked for as soon as the room is full, so
  // that a medium that refuses the bytes of a full buffer is met at the
  // record whose bytes filled it. A stream that took every byte but lends no
  // more (its size limit) fails the next copy instead.
  bool put(const std::uint8_t* bytes, std::size_t count) {
    for (;;) {
      const std::size_t take = count < left_ ? count : left_;
      if (take > 0) {
        std::memcpy(at_, bytes, take);
        at_ += take;
        left_ -= take;
        bytes += take;
        count -= take;
        written_ += take;
      }
      if (left_ == 0 && !stream_.next(at_, left_)) {
        left_ = 0;
        return count == 0 && stream_.byte_count() == written_;
      }
      if (count == 0) return true;
    }
  }

  // Hands the unused room back: the output then ends after the last byte put.
  void give_back() {
    if (left_ > 0) stream_.back_up(left_);
    left_ = 0;
  }

 private:
  output_stream& stream_;
  std::uint8_t* at_ = nullptr;
  std::size_t left_ = 0;
  std::uint64_t written_ = 0;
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

}  // namespace

void prepare_targets(type_table& target_types, bool delete_all) {
  if (delete_all) {
    target_types.set_all();
    for (std::uint8_t t : all_mode_kept_types) target_types.clear(t);
  }
  for (std::uint8_t t : always_kept_types) target_types.clear(t);
}

const filter_outcome& record_filter(filter_state& state, input_stream& input,
                                    output_stream& output, const type_table& target_types) {
  // This loop runs once per record, millions of times: a record that lies
  // wholly in the input's window is parsed where it lies, and a kept one only
  // lengthens the pending run, which is copied with one memcpy. Only a record
  // that straddles two windows is assembled in the record buffer. The run is
  // kept shorter than the output's room, so that copying it never asks for
  // room: a record that fills the room is copied at once, and a refusal of
  // the medium stops the copy at that record.
  filter_outcome& outcome = state.outcome;
  type_table& seen_types = outcome.seen_types;
  type_table& deleted_types = outcome.deleted_types;
  std::int64_t depth = state.depth;
  bool encrypted = outcome.encrypted;
  std::uint8_t continued_type = state.continued_type;
  std::int32_t input_pos = state.input_pos;
  std::int32_t output_pos = state.output_pos;
  unsigned char* const buffer = state.record_buffer;
  input_window in(input);
  output_room room(output);
  filter_stop stop = filter_stop::none;
  std::uint16_t type = 0;
  std::uint16_t length = 0;
  status refused = s_ok;
  for (;;) {
    // A kept record's header is written with the bytes it was read with.
    unsigned char assembled[4];
    const bool header_in_window = in.available() >= record_header_size;
    const std::uint8_t* header = in.at();
    if (!header_in_window) {
      if (!in.copy_run(room)) {
        stop = filter_stop::write_short;
        break;
      }
      if (in.take(assembled, 2) != 2) {
        stop = filter_stop::end_of_stream;
        break;
      }
      header = assembled;
    }
    type = read_u16le(header);
    length = 0;
    const bool nested = depth > 0;
    if (type == bof_type) {
      // A BOF that a BOUNDSHEET names starts a sheet wherever it stands; any
      // other one inside a substream opens an embedded substream.
      if (nested && find_sheet_link(state.fixups, input_pos) < 0) {
        ++depth;
      } else {
        depth = 1;
      }
    } else if (!nested) {
      stop = filter_stop::outside_substream;  // whatever follows the last EOF is not copied
      break;
    } else if (type == eof_type) {
      --depth;
    }

    if (!header_in_window && in.take(assembled + 2, 2) != 2) {
      stop = filter_stop::short_length;
      break;
    }
    length = read_u16le(header + 2);
    if (length > max_record_length) {
      stop = filter_stop::record_too_long;
      break;
    }

    const auto low = static_cast<std::uint8_t>(type);
    std::uint8_t t = low;
    seen_types.set(t);
    if (t == continue_low) {
      t = continued_type;  // a CONTINUE shares its predecessor's fate
    } else {
      continued_type = t;
    }

    if (type == filepass_type && !encrypted) {
      // Enciphered data depends on its stream position: deleting anything from
      // here on would garble every later record.
      encrypted = true;
      state.fixups.enciphered = true;
    }

    const std::uint32_t record_size = length + record_header_size;
    const bool deleted = !encrypted && target_types.test(t);
    // Whatever precedes a deleted or straddling record, or a patch, goes out first.
    const bool in_place = !deleted && header_in_window && record_size <= in.available();
    if (!in_place || (length > 0 && fix_may_patch(type))) {
      if (!in.copy_run(room)) {
        stop = filter_stop::write_short;
        break;
      }
    }
    if (deleted) {
      if (header_in_window) in.pass(record_header_size);
      refused = in.skip(length);
      if (failed(refused)) {
        stop = filter_stop::skip_refused;
        break;
      }
      deleted_types.set(t);
    } else if (in_place) {
      const std::uint8_t* data = header + record_header_size;
      if (length > 0 && fix_acts_on(low)) {
        if (fix_may_patch(type)) room.give_back();
        stop = fix_kept_record(state.fixups, type, data, length, input_pos, output_pos, nested,
                               output, refused);
        if (stop != filter_stop::none) break;
      }
      in.keep(record_size);
      if (in.run_size() >= room.left() && !in.copy_run(room)) {
        stop = filter_stop::write_short;
        break;
      }
    } else {
      // The record straddles two windows: assembled in the record buffer.
      if (header_in_window) {
        std::memcpy(assembled, header, record_header_size);
        in.pass(record_header_size);
      }
      if (length > 0) {
        if (in.take(buffer, length) != length) {
          stop = filter_stop::short_data;
          break;
        }
        if (fix_acts_on(low)) {
          if (fix_may_patch(type)) room.give_back();
          stop = fix_kept_record(state.fixups, type, buffer, length, input_pos, output_pos,
                                 nested, output, refused);
          if (stop != filter_stop::none) break;
        }
      }
      if (!room.put(assembled, record_header_size) || (length > 0 && !room.put(buffer, length))) {
        stop = filter_stop::write_short;
        break;
      }
    }
    if (!deleted) output_pos = advance(output_pos, record_size);
    input_pos = advance(input_pos, record_size);
  }
  if (!in.copy_run(room)) stop = filter_stop::write_short;
  room.give_back();
  in.give_back();
  const bool at_boundary =
      stop == filter_stop::end_of_stream || stop == filter_stop::outside_substream;
  state.depth = depth;
  state.continued_type = continued_type;
  state.input_pos = input_pos;
  state.output_pos = output_pos;
  outcome.stop = stop;
  outcome.clean_end = at_boundary && depth == 0;
  outcome.encrypted = encrypted;
  outcome.type = type;
  outcome.length = length;
  outcome.stream_status = refused;
  return outcome;
}

}  // namespace rcdrop

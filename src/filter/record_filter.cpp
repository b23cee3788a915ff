#include "filter/record_filter.h"

#include <cstring>

#include "filter/copy_window.h"
#include "little_endian.h"
#include "record_header.h"

namespace rcdrop::filter {

namespace {

using detail::copy_bytes;
using detail::input_window;
using detail::output_room;

// Stream offsets are signed 32-bit; past 2 GiB they wrap, as the platform's do.
std::int32_t advance(std::int32_t pos, std::uint32_t by) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(pos) + by);
}

// What the quick loop does with a record, by the low byte of its type: a code
// that, added to the record's length, tells in one comparison each whether
// the record is kept or deleted there, with a length the record buffer takes.
// Every other record (the rules' own, a type met for the first time, a length
// above max_record_length) takes step().
constexpr std::uint32_t kept_code = 0;
constexpr std::uint32_t deleted_code = 0x10000;  // above every 16-bit length
constexpr std::uint32_t general_code = 2 * deleted_code;

bool is_special(std::uint8_t low) {
  return fix_acts_on(low) || low == (biff::eof_type & 0xFF) ||
         low == (biff::filepass_type & 0xFF) || low == biff::continue_low;
}

// The quick loop's place in the input's window and in the output's room,
// kept in locals.
struct cursor {
  const std::uint8_t* at;   // the record in hand
  const std::uint8_t* run;  // the pending run's start
  const std::uint8_t* end;  // the window's
  std::uint8_t* out;        // where the pending run goes
  std::uint8_t* out_end;
  const std::uint8_t* put_at;  // where the last run handed to put ended
  std::uint32_t left_out;

  std::size_t room_left() const { return static_cast<std::size_t>(out_end - out); }
  std::size_t run_size() const { return static_cast<std::size_t>(at - run); }
};

// One copy of the record stream. Most records are ordinary and lie wholly in
// the input's window: quick_records() handles them with the cursor in locals.
// Every other record, and every record outside a substream, takes step(),
// which follows the rules one by one.
class filter_run {
 public:
  filter_run(filter_state& state, input_stream& input, output_stream& output,
             const type_table& target_types)
      : state_(state), outcome_(state.outcome), output_(output), targets_(target_types), in_(input),
        room_(output) {
    for (int b = 0; b < 256; ++b) set_code(static_cast<std::uint8_t>(b));
  }

  void copy();
  const filter_outcome& finish();

 private:
  // A type takes the quick loop only once it was seen, so that the loop
  // need not mark types seen (nor deleted: a deleted type was deleted when
  // first seen).
  void set_code(std::uint8_t low) {
    codes_[low] = is_special(low) || !outcome_.seen_types.test(low) ? general_code
                  : is_targeted(low)                                ? deleted_code
                                                                    : kept_code;
  }

  bool quick_records();
  void drop(cursor& c, std::size_t size);
  bool put_run(cursor& c);
  bool step();
  bool read_header(bool& in_window);
  bool deletes(std::uint8_t low);
  void start_encryption();
  bool is_targeted(std::uint8_t low) const { return !outcome_.encrypted && targets_.test(low); }
  bool skip_deleted(bool header_in_window);
  bool keep_in_place(const std::uint8_t* header, bool nested);
  bool keep_assembled(const std::uint8_t* header, bool header_in_window, bool nested);
  bool stop(filter_stop why) {
    stop_ = why;
    return false;
  }

  filter_state& state_;
  filter_outcome& outcome_;
  output_stream& output_;
  const type_table& targets_;
  input_window in_;
  output_room room_;
  std::uint32_t codes_[256];  // inside a substream; outside, every record takes step()
  filter_stop stop_ = filter_stop::none;
  std::uint16_t type_ = 0;
  std::uint16_t length_ = 0;
  status refused_ = s_ok;
  unsigned char assembled_[record_header_size];  // a header that straddles two windows
};

void filter_run::copy() {
  for (;;) {
    // Outside every substream each record takes step().
    if (state_.depth > 0 && !quick_records()) return;
    if (!step()) return;
  }
}

// Leaves out the deleted record of size bytes in hand. The pending run
// before it is shorter than the room (see quick_records), so it is copied
// straight in without asking for more.
inline void filter_run::drop(cursor& c, std::size_t size) {
  if (c.at != c.run) {
    copy_bytes(c.out, c.run, c.run_size());
    c.out += c.run_size();
  }
  c.left_out += static_cast<std::uint32_t>(size);
  c.at += size;
  c.run = c.at;
}

// Hands the pending run, which reaches the room's end, to put, which asks
// for more room; on a refusal the copy stops at the last record of the run.
bool filter_run::put_run(cursor& c) {
  room_.moved_to(c.out);
  const bool taken = room_.put(c.run, c.run_size());
  if (!taken) {
    const std::uint8_t* last = c.run;
    while (last + record_header_size + read_u16le(last + 2) < c.at) {
      last += record_header_size + read_u16le(last + 2);
    }
    stop_ = filter_stop::write_short;
    type_ = read_u16le(last);
    length_ = read_u16le(last + 2);
  }
  c.run = c.put_at = c.at;  // copied as far as the output took it
  c.out = room_.at();
  c.out_end = room_.end();
  return taken;
}

// Copies the ordinary records from the read position on, as far as they
// lie wholly in the window. This runs once per record, millions of times:
// a record is parsed where it lies, and a kept one only lengthens the
// pending run. The run is kept shorter than the output's room, so that a
// deleted record copies the run before it into the room without asking for
// more; only a kept record whose bytes reach the room's end hands the run
// to put, which asks for room, so that a refusal of the medium stops the
// copy at that record. Below fast_end a record of any length the buffer
// takes lies wholly in the window, so there one comparison bounds both the
// window and the run. False when the output refused the run.
bool filter_run::quick_records() {
  constexpr std::size_t largest = max_record_length + record_header_size;
  cursor c{in_.at(), in_.run_begin(), in_.end(), room_.at(), room_.end(), nullptr, 0};
  const std::uint8_t* const start = c.at;
  const std::uint8_t* const fast_end =
      static_cast<std::size_t>(c.end - c.at) > largest ? c.end - largest : c.at;
  bool taken = true;
  bool general = false;  // the record in hand is not for this loop
  while (!general) {
    // A deleted record only moves the room's bound further on, so the
    // limit stays safe until the loop reaches it, and is then taken anew.
    // Past fast_end (the pending run may start there too) only the checked
    // record below is taken.
    const std::uint8_t* limit = fast_end;
    if (c.run < fast_end && c.room_left() < static_cast<std::size_t>(fast_end - c.run)) {
      limit = c.run + c.room_left();
    }
    while (c.at < limit) {
      // The next record's place waits for this one's length, so the length
      // is read through a plain pointer, the quickest load: an offset from
      // the window's start made each record cost about a cycle more.
      const std::size_t length = read_u16le(c.at + 2);
      const std::uint32_t code = codes_[c.at[0]] + static_cast<std::uint32_t>(length);
      if (code <= max_record_length) {
        c.at += length + record_header_size;
      } else if (code - deleted_code <= max_record_length) {
        drop(c, length + record_header_size);
      } else {
        general = true;
        break;
      }
    }
    if (general) break;
    if (c.at != c.run && c.run_size() >= c.room_left()) {
      taken = put_run(c);
      general = !taken;
      continue;
    }
    // One record checked against the window's end: near it, or where no
    // room was lent yet.
    const auto in_window = static_cast<std::size_t>(c.end - c.at);
    if (in_window < record_header_size) break;
    const std::size_t length = read_u16le(c.at + 2);
    const std::size_t size = length + record_header_size;
    const std::uint32_t code = codes_[c.at[0]] + static_cast<std::uint32_t>(length);
    if (size > in_window) break;
    if (code <= max_record_length) {
      c.at += size;
    } else if (code - deleted_code <= max_record_length) {
      drop(c, size);
    } else {
      break;
    }
  }
  // A CONTINUE next shares the fate of the last record passed: kept when
  // the pending run holds it or a put took it, deleted when the loop left it
  // out.
  if (c.at != start) state_.continued_deleted = c.at == c.run && c.put_at != c.at;
  in_.resume(c.at, c.run);
  room_.moved_to(c.out);
  const auto passed = static_cast<std::uint32_t>(c.at - start);
  state_.input_pos = advance(state_.input_pos, passed);
  state_.output_pos = advance(state_.output_pos, passed - c.left_out);
  return taken;
}

// One record by the rules, wherever it lies.
bool filter_run::step() {
  bool header_in_window = false;
  if (!read_header(header_in_window)) return false;
  const std::uint8_t* header = header_in_window ? in_.at() : assembled_;
  const bool nested = state_.depth > 0;
  if (type_ == biff::bof_type) {
    // A BOF that a BOUNDSHEET names starts a sheet wherever it stands; any
    // other one inside a substream opens an embedded substream.
    if (nested && find_sheet_link(state_.fixups, state_.input_pos) < 0) {
      ++state_.depth;
    } else {
      state_.depth = 1;
    }
  } else if (!nested) {
    return stop(filter_stop::outside_substream);  // whatever follows the last EOF is not copied
  } else if (type_ == biff::eof_type) {
    --state_.depth;
  }
  if (!header_in_window && in_.take(assembled_ + 2, 2) != 2) {
    return stop(filter_stop::short_length);
  }
  length_ = read_u16le(header + 2);
  if (length_ > max_record_length) return stop(filter_stop::record_too_long);

  const bool is_deleted = deletes(static_cast<std::uint8_t>(type_));
  const std::uint32_t size = length_ + record_header_size;
  bool done;
  if (is_deleted) {
    done = skip_deleted(header_in_window);
  } else if (header_in_window && size <= in_.available()) {
    done = keep_in_place(header, nested);
  } else {
    done = keep_assembled(header, header_in_window, nested);
  }
  if (!done) return false;
  if (!is_deleted) state_.output_pos = advance(state_.output_pos, size);
  state_.input_pos = advance(state_.input_pos, size);
  return true;
}

// Reads the type: in place when the whole header lies in the window, else
// assembled (the length follows in step, after the type is looked at).
bool filter_run::read_header(bool& in_window) {
  in_window = in_.available() >= record_header_size;
  if (in_window) {
    type_ = read_u16le(in_.at());
    return true;
  }
  if (!in_.copy_run(room_)) return stop(filter_stop::write_short);
  if (in_.take(assembled_, 2) != 2) return stop(filter_stop::end_of_stream);
  type_ = read_u16le(assembled_);
  return true;
}

// Marks the type seen and tells whether the record is deleted: by its own
// type, or a CONTINUE as the record before it that is not one.
bool filter_run::deletes(std::uint8_t low) {
  outcome_.seen_types.set(low);
  if (type_ == biff::filepass_type && !outcome_.encrypted) start_encryption();
  set_code(low);
  if (low == biff::continue_low) return state_.continued_deleted;
  state_.continued_deleted = is_targeted(low);
  return state_.continued_deleted;
}

// Enciphered data depends on its stream position: deleting anything from
// here on would garble every later record.
void filter_run::start_encryption() {
  outcome_.encrypted = true;
  state_.fixups.enciphered = true;
  for (int b = 0; b < 256; ++b) set_code(static_cast<std::uint8_t>(b));
}

bool filter_run::skip_deleted(bool header_in_window) {
  if (!in_.copy_run(room_)) return stop(filter_stop::write_short);
  if (header_in_window) in_.pass(record_header_size);
  refused_ = in_.skip(length_);
  if (failed(refused_)) return stop(filter_stop::skip_refused);
  // A deleted CONTINUE's predecessor was marked when it was deleted.
  const auto low = static_cast<std::uint8_t>(type_);
  if (low != biff::continue_low) outcome_.deleted_types.set(low);
  return true;
}

bool filter_run::keep_in_place(const std::uint8_t* header, bool nested) {
  const auto low = static_cast<std::uint8_t>(type_);
  if (length_ > 0 && fix_acts_on(low)) {
    if (fix_may_patch(type_)) {
      // Everything before a patch must have reached the output.
      if (!in_.copy_run(room_)) return stop(filter_stop::write_short);
      room_.give_back();
    }
    const filter_stop why =
        fix_kept_record(state_.fixups, type_, header + record_header_size, length_,
                        state_.input_pos, state_.output_pos, nested, output_, refused_);
    if (why != filter_stop::none) return stop(why);
  }
  in_.keep(length_ + record_header_size);
  if (in_.run_size() >= room_.left() && !in_.copy_run(room_)) {
    return stop(filter_stop::write_short);
  }
  return true;
}

// A record that straddles two windows, assembled in the record buffer.
bool filter_run::keep_assembled(const std::uint8_t* header, bool header_in_window, bool nested) {
  if (!in_.copy_run(room_)) return stop(filter_stop::write_short);
  if (header_in_window) {
    std::memcpy(assembled_, header, record_header_size);
    in_.pass(record_header_size);
  }
  unsigned char* const data = state_.record_buffer;
  if (length_ > 0) {
    if (in_.take(data, length_) != length_) return stop(filter_stop::short_data);
    if (fix_acts_on(static_cast<std::uint8_t>(type_))) {
      if (fix_may_patch(type_)) room_.give_back();
      const filter_stop why = fix_kept_record(state_.fixups, type_, data, length_, state_.input_pos,
                                              state_.output_pos, nested, output_, refused_);
      if (why != filter_stop::none) return stop(why);
    }
  }
  if (!room_.put(assembled_, record_header_size) || (length_ > 0 && !room_.put(data, length_))) {
    return stop(filter_stop::write_short);
  }
  return true;
}

const filter_outcome& filter_run::finish() {
  if (!in_.copy_run(room_)) stop_ = filter_stop::write_short;
  room_.give_back();
  in_.give_back();
  const bool at_boundary =
      stop_ == filter_stop::end_of_stream || stop_ == filter_stop::outside_substream;
  outcome_.stop = stop_;
  outcome_.clean_end = at_boundary && state_.depth == 0;
  outcome_.type = type_;
  outcome_.length = length_;
  outcome_.stream_status = refused_;
  return outcome_;
}

}  // namespace

void prepare_targets(type_table& target_types, bool delete_all) {
  if (delete_all) {
    target_types.set_all();
    for (std::uint8_t t : all_mode_kept_types) target_types.clear(t);
  }
  for (std::uint8_t t : always_kept_types) target_types.clear(t);
}

const filter_outcome& record_filter(filter_state& state, input_stream& input, output_stream& output,
                                    const type_table& target_types) {
  filter_run run(state, input, output, target_types);
  run.copy();
  return run.finish();
}

}  // namespace rcdrop::filter

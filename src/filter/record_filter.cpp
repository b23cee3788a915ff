#include "filter/record_filter.h"

#include <cstring>

#include "filter/copy_window.h"
#include "little_endian.h"
#include "record_header.h"

namespace rcdrop::filter {

namespace {

using detail::input_window;
using detail::output_room;

// Stream offsets are signed 32-bit; past 2 GiB they wrap, as the platform's do.
std::int32_t advance(std::int32_t pos, std::uint32_t by) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(pos) + by);
}

// What the quick loop may do with a record, by the low byte of its type.
enum record_kind : std::uint8_t {
  kept,     // copied as it is
  deleted,  // left out
  special,  // anything else: substream bounds, CONTINUE, FILEPASS, fix-ups
};

bool is_special(std::uint8_t low) {
  return fix_acts_on(low) || low == (biff::eof_type & 0xFF) ||
         low == (biff::filepass_type & 0xFF) || low == biff::continue_low;
}

// One copy of the record stream. Most records are ordinary and lie wholly in
// the input's window: the quick loop of copy() handles them with the cursor
// in locals. Every other record, and every record outside a substream, takes
// step(), which follows the rules one by one.
class filter_run {
 public:
  filter_run(filter_state& state, input_stream& input, output_stream& output,
             const type_table& target_types)
      : state_(state), outcome_(state.outcome), output_(output), targets_(target_types), in_(input),
        room_(output) {
    set_kinds();
  }

  void copy();
  const filter_outcome& finish();

 private:
  void set_kinds() {
    for (int b = 0; b < 256; ++b) {
      const auto low = static_cast<std::uint8_t>(b);
      kinds_[b] = is_special(low)                               ? special
                  : (!outcome_.encrypted && targets_.test(low)) ? deleted
                                                                : kept;
    }
  }

  bool step();
  bool read_header(bool& in_window);
  std::uint8_t fate_of(std::uint8_t low);
  void start_encryption();
  bool is_targeted(std::uint8_t fate) const { return !outcome_.encrypted && targets_.test(fate); }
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
  std::uint8_t kinds_[256];  // inside a substream; outside, every record takes step()
  filter_stop stop_ = filter_stop::none;
  std::uint16_t type_ = 0;
  std::uint16_t length_ = 0;
  std::uint8_t fate_type_ = 0;  // the low byte that decided the record's fate
  status refused_ = s_ok;
  unsigned char assembled_[record_header_size];  // a header that straddles two windows
};

void filter_run::copy() {
  // This loop runs once per record, millions of times: an ordinary record is
  // parsed where it lies, and a kept one only lengthens the pending run. The
  // run is kept shorter than the output's room (budget: what it may still
  // grow by), so that a deleted record copies the run before it into the
  // room without asking for more; only a kept record whose bytes reach the
  // room's end copies the run through put, which asks for room, so that a
  // refusal of the medium stops the copy at that record.
  filter_state& state = state_;
  for (;;) {
    const std::uint8_t* p = in_.at();
    const std::uint8_t* run_begin = in_.run_begin();
    // Outside every substream each record takes step().
    std::size_t in_window = state.depth > 0 ? in_.available() : 0;
    auto budget = static_cast<std::ptrdiff_t>(room_.left()) - (p - run_begin);
    // Both stream offsets follow from how far the loop got, less what it left out.
    const std::uint8_t* const start = p;
    std::uint32_t left_out = 0;
    while (in_window >= record_header_size) {
      const std::size_t low = p[0];
      const std::size_t length = read_u16le(p + 2);
      const std::uint8_t k = kinds_[low];
      const std::size_t size = length + record_header_size;
      if (length > max_record_length || size > in_window) break;
      if (k == kept) {
        state.outcome.seen_types.flags[low] = true;
        state.continued_type = static_cast<std::uint8_t>(low);
        p += size;
        in_window -= size;
        budget -= static_cast<std::ptrdiff_t>(size);
        if (budget <= 0) {
          if (!room_.put(run_begin, static_cast<std::size_t>(p - run_begin))) {
            stop_ = filter_stop::write_short;
            type_ = read_u16le(p - size);
            length_ = static_cast<std::uint16_t>(length);
            run_begin = p;  // copied as far as the output took it
            break;
          }
          run_begin = p;
          budget = static_cast<std::ptrdiff_t>(room_.left());
        }
      } else if (k == deleted) {
        state.outcome.seen_types.flags[low] = true;
        state.continued_type = static_cast<std::uint8_t>(low);
        // The run before fits the room without filling it: the budget stays.
        if (p != run_begin) room_.put_within(run_begin, static_cast<std::size_t>(p - run_begin));
        state.outcome.deleted_types.flags[low] = true;
        left_out += static_cast<std::uint32_t>(size);
        p += size;
        in_window -= size;
        run_begin = p;
      } else {
        break;
      }
    }
    in_.resume(p, run_begin);
    const auto passed = static_cast<std::uint32_t>(p - start);
    state.input_pos = advance(state.input_pos, passed);
    state.output_pos = advance(state.output_pos, passed - left_out);
    if (stop_ != filter_stop::none || !step()) return;
  }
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

  fate_type_ = fate_of(static_cast<std::uint8_t>(type_));
  if (type_ == biff::filepass_type && !outcome_.encrypted) start_encryption();
  const bool is_deleted = is_targeted(fate_type_);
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

// Marks the type seen; returns the low byte whose fate the record shares:
// its own, or a CONTINUE's predecessor's.
std::uint8_t filter_run::fate_of(std::uint8_t low) {
  outcome_.seen_types.set(low);
  if (low == biff::continue_low) return state_.continued_type;
  state_.continued_type = low;
  return low;
}

// Enciphered data depends on its stream position: deleting anything from
// here on would garble every later record.
void filter_run::start_encryption() {
  outcome_.encrypted = true;
  state_.fixups.enciphered = true;
  set_kinds();
}

bool filter_run::skip_deleted(bool header_in_window) {
  if (!in_.copy_run(room_)) return stop(filter_stop::write_short);
  if (header_in_window) in_.pass(record_header_size);
  refused_ = in_.skip(length_);
  if (failed(refused_)) return stop(filter_stop::skip_refused);
  outcome_.deleted_types.set(fate_type_);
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

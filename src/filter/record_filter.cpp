#include "filter/record_filter.h"

#include <cstring>

#include "filter/copy_window.h"
#include "filter/quick_loop.h"
#include "little_endian.h"
#include "record_header.h"

namespace rcdrop::filter {

namespace {

using detail::cursor;
using detail::deleted_code;
using detail::general_code;
using detail::input_window;
using detail::kept_code;
using detail::output_room;

// Stream offsets are signed 32-bit; past 2 GiB they wrap, as the platform's do.
std::int32_t advance(std::int32_t pos, std::uint32_t by) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(pos) + by);
}

bool is_special(std::uint8_t low) {
  return fix_acts_on(low) || low == (biff::eof_type & 0xFF) ||
         low == (biff::filepass_type & 0xFF) || low == biff::continue_low;
}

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

  // counted: a survey's instance, which also counts each record it passes.
  template <bool counted>
  bool quick_records();
  const std::uint8_t* refused(const std::uint8_t* run, const std::uint8_t* end);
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
  // Tested once each time the quick loop is entered, not per record: a
  // survey's instance counts, a copy's is the loop alone.
  const bool counted = state_.tally != nullptr;
  for (;;) {
    // Outside every substream each record takes step().
    if (state_.depth > 0 && !(counted ? quick_records<true>() : quick_records<false>())) return;
    if (!step()) return;
  }
}

// Names the record where the output refused the run before end, its last,
// and returns where it lies.
const std::uint8_t* filter_run::refused(const std::uint8_t* run, const std::uint8_t* end) {
  const std::uint8_t* last = run;
  while (last + record_header_size + read_u16le(last + 2) < end) {
    last += record_header_size + read_u16le(last + 2);
  }
  stop_ = filter_stop::write_short;
  type_ = read_u16le(last);
  length_ = read_u16le(last + 2);
  return last;
}

// The records from the read position on that the quick loop takes (see
// quick_loop.h), then the state as they leave it. False when the output
// refused a run.
template <bool counted>
bool filter_run::quick_records() {
  cursor c{in_.at(), in_.run_begin(), in_.end(), room_.at(), room_.end(), nullptr, 0};
  const std::uint8_t* const start = c.at;
  const bool taken = detail::quick_loop<counted>(
      c, codes_, state_.tally, room_,
      [this](const std::uint8_t* run, const std::uint8_t* end) { return refused(run, end); });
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
  if (state_.tally != nullptr) state_.tally->add(type_, size);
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

// The record filter's quick loop: the ordinary records that lie wholly in
// the input's window, walked with the cursor in locals.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filter/copy_window.h"
#include "filter/record_filter.h"
#include "filter/record_tally.h"
#include "little_endian.h"
#include "record_header.h"

namespace rcdrop::filter::detail {

// What the quick loop does with a record, by the low byte of its type: a code
// that, added to the record's length, tells in one comparison each whether
// the record is kept or deleted there, with a length the record buffer takes.
// Every other record (the rules' own, a type met for the first time, a length
// above the buffer's) takes the general step.
constexpr std::uint32_t kept_code = 0;
constexpr std::uint32_t deleted_code = 0x10000;  // above every 16-bit length
constexpr std::uint32_t general_code = 2 * deleted_code;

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

// Leaves out the deleted record of size bytes in hand. The pending run
// before it is shorter than the room (see quick_loop), so it is copied
// straight in without asking for more.
inline void drop(cursor& c, std::size_t size) {
  if (c.at != c.run) {
    copy_bytes(c.out, c.run, c.run_size());
    c.out += c.run_size();
  }
  c.left_out += static_cast<std::uint32_t>(size);
  c.at += size;
  c.run = c.at;
}

// A survey's run of records of one type, counted in registers: most records
// follow one of their own type (a row's cells), and each added to the tally
// in memory cost two read-modify-writes and a test of its type's bit. The
// run goes to the tally when the type changes and when the loop ends.
struct run_count {
  std::uint32_t type = 0x10000;  // none yet: above every 16-bit type
  std::uint64_t records = 0;
  std::uint64_t bytes = 0;
};

inline void end_run(filter::record_tally& tally, run_count& run) {
  const std::uint8_t low = run.type & 0xFF;
  tally.records[low] += run.records;
  tally.bytes[low] += run.bytes;
  run = run_count();
}

// Counts the record of size bytes at record. A type already met, as most
// are, costs a test and no store; first_at is left at the last record that
// was the first of its type, so that a record the output refused can be
// taken back.
inline void count(filter::record_tally& tally, run_count& run, const std::uint8_t* record,
                  std::size_t size, const std::uint8_t*& first_at) {
  const std::uint16_t type = read_u16le(record);
  if (type == run.type) {
    ++run.records;
    run.bytes += size;
    return;
  }
  end_run(tally, run);
  run.type = type;
  run.records = 1;
  run.bytes = size;
  std::uint64_t& word = tally.types[type >> 6];
  const std::uint64_t bit = std::uint64_t{1} << (type & 63);
  if ((word & bit) == 0) {
    word |= bit;
    first_at = record;
  }
}

inline void take_back(filter::record_tally& tally, const std::uint8_t* record, bool first) {
  const std::uint16_t type = read_u16le(record);
  const std::uint8_t low = type & 0xFF;
  --tally.records[low];
  tally.bytes[low] -= read_u16le(record + 2) + record_header_size;
  if (first) tally.types[type >> 6] &= ~(std::uint64_t{1} << (type & 63));
}

// Copies the ordinary records from c.at on, as far as they lie wholly in the
// window. This runs once per record, millions of times: a record is parsed
// where it lies, and a kept one only lengthens the pending run. The run is
// kept shorter than the output's room, so that a deleted record copies the
// run before it into the room without asking for more; only a kept record
// whose bytes reach the room's end hands the run to put, which asks for
// room, so that a refusal of the medium stops the copy at that record
// (refused(run, end) names it and returns where it lies; the cursor stays in
// registers).
// Below fast_end a record of any length the buffer takes lies wholly in the
// window, so there one comparison bounds both the window and the run. False
// when the output refused the run.
//
// counted (a survey's instance): each record passed, kept or deleted, goes to
// tally too, and one the output refused is taken back, as the general step
// counts only the records it passed. A copy's instance is the loop alone.
template <bool counted, typename Refused>
inline bool quick_loop(cursor& c, const std::uint32_t* codes, filter::record_tally* tally,
                       output_room& room, Refused&& refused) {
  constexpr std::size_t largest = max_record_length + record_header_size;
  const std::uint8_t* const fast_end =
      static_cast<std::size_t>(c.end - c.at) > largest ? c.end - largest : c.at;
  const std::uint8_t* first_at = nullptr;  // a survey's: see count
  run_count run;                           // a survey's too
  bool general = false;                    // the record in hand is not for this loop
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
      const std::uint32_t code = codes[c.at[0]] + static_cast<std::uint32_t>(length);
      if (code <= max_record_length) {
        if constexpr (counted) count(*tally, run, c.at, length + record_header_size, first_at);
        c.at += length + record_header_size;
      } else if (code - deleted_code <= max_record_length) {
        if constexpr (counted) count(*tally, run, c.at, length + record_header_size, first_at);
        drop(c, length + record_header_size);
      } else {
        general = true;
        break;
      }
    }
    if (general) break;
    if (c.at != c.run && c.run_size() >= c.room_left()) {
      room.moved_to(c.out);
      const bool taken = room.put(c.run, c.run_size());
      // The copy stops at the run's last record: refused names it.
      const std::uint8_t* const last = taken ? nullptr : refused(c.run, c.at);
      c.run = c.put_at = c.at;  // copied as far as the output took it
      c.out = room.at();
      c.out_end = room.end();
      if (!taken) {
        if constexpr (counted) {
          end_run(*tally, run);
          take_back(*tally, last, last == first_at);
        }
        return false;
      }
      continue;
    }
    // One record checked against the window's end: near it, or where no
    // room was lent yet.
    const auto in_window = static_cast<std::size_t>(c.end - c.at);
    if (in_window < record_header_size) break;
    const std::size_t length = read_u16le(c.at + 2);
    const std::size_t size = length + record_header_size;
    const std::uint32_t code = codes[c.at[0]] + static_cast<std::uint32_t>(length);
    if (size > in_window) break;
    if (code <= max_record_length) {
      if constexpr (counted) count(*tally, run, c.at, size, first_at);
      c.at += size;
    } else if (code - deleted_code <= max_record_length) {
      if constexpr (counted) count(*tally, run, c.at, size, first_at);
      drop(c, size);
    } else {
      break;
    }
  }
  if constexpr (counted) end_run(*tally, run);
  return true;
}

}  // namespace rcdrop::filter::detail

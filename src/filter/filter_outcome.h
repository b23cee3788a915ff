// What a copy of the record stream came to: the filter returns it, and the run
// alone turns it into the messages a user sees.
#pragma once

#include <cstdint>

#include "status.h"
#include "type_table.h"

namespace rcdrop::filter {

// Why the copy stopped. Only the first two are clean ends, and only when no
// substream is open; `none` is a copy still running (or never started).
enum class filter_stop : std::uint8_t {
  none,
  end_of_stream,      // fewer than 2 bytes for a record's type
  outside_substream,  // a record no BOF opens: whatever follows the last EOF
  short_length,       // fewer than 2 bytes for a record's length
  record_too_long,    // a length above the record buffer
  skip_refused,       // the input refused to move over a deleted record's data
  short_data,         // fewer data bytes than the length
  sheet_not_found,    // a BOF that no remembered BOUNDSHEET names
  patch_refused,      // the output refused to move to an offset field or back
  patch_short,        // the output took fewer than the 4 bytes of an offset
  write_short,        // the output took fewer bytes of a kept record than asked
};

struct filter_outcome {
  filter_stop stop = filter_stop::none;
  bool clean_end = false;
  // A FILEPASS was met: from there on nothing was deleted.
  bool encrypted = false;
  // The record in hand when the copy stopped, and the status of the stream
  // call that refused it (skip_refused, patch_refused).
  std::uint16_t type = 0;
  std::uint16_t length = 0;
  status stream_status = s_ok;
  // Filled as the copy goes, so that a copy abandoned half way still shows
  // what it met.
  type_table seen_types;
  type_table deleted_types;
};

}  // namespace rcdrop::filter

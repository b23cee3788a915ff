// Correction of the stream offsets that deleting records moves: each sheet's BOF
// offset in its BOUNDSHEET record and the first DBCELL offset of a substream's
// first INDEX record. Both are rewritten in records already written.
#pragma once

#include <cstdint>

#include "byte_stream.h"
#include "filter/biff_format.h"
#include "filter/filter_outcome.h"

namespace rcdrop::filter {

// 999, not 1000: a later BOUNDSHEET is copied but its sheet cannot be found.
constexpr int max_sheet_links = 999;

struct sheet_link {
  std::uint32_t input_bof_offset = 0;  // as read, compared bit for bit
  std::int32_t output_pos = 0;         // of the BOUNDSHEET's header in the output
};

struct fixup_state {
  sheet_link sheet_links[max_sheet_links];
  int sheet_link_count = 0;
  std::int64_t index_count = 0;        // kept INDEX records of the current substream
  std::int64_t dbcell_count = 0;       // kept DBCELL records of the current substream
  std::int32_t index_pointer_pos = 0;  // valid while index_count > 0
  // Set from a FILEPASS record on: an INDEX record's data is then enciphered, so
  // writing a plain offset into it would garble it. BOUNDSHEET offsets are not
  // enciphered and are still patched.
  bool enciphered = false;
};

// The low bytes of the records fix_kept_record acts on (a BOF's among them);
// for any other it does nothing, so the filter may spare the call.
constexpr bool fix_acts_on(std::uint8_t low) {
  return low == (biff::bof_type & 0xFF) || low == biff::boundsheet_low || low == biff::index_low ||
         low == biff::dbcell_low;
}

// The records whose fix-up may patch the output: everything before them must
// have reached it.
constexpr bool fix_may_patch(std::uint16_t type) {
  return type == biff::bof_type || static_cast<std::uint8_t>(type) == biff::dbcell_low;
}

// The remembered BOUNDSHEET that names a BOF at input_pos, or -1.
int find_sheet_link(const fixup_state& state, std::int32_t input_pos);

// Runs for each kept record with data, after its data was read and before it is
// written at output_pos. `nested` tells that a BOF stands inside a substream,
// where a BOF no BOUNDSHEET names opens an embedded substream. Returns
// filter_stop::none on success; otherwise why the copy must stop, and for
// patch_refused the stream's status in `refused`. Patches go through
// output.patch_at, over bytes the output holds already.
filter_stop fix_kept_record(fixup_state& state, std::uint16_t type, const unsigned char* data,
                            std::uint16_t length, std::int32_t input_pos, std::int32_t output_pos,
                            bool nested, output_stream& output, status& refused);

}  // namespace rcdrop::filter

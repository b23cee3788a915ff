#include "filter/offset_fixups.h"

#include "little_endian.h"
#include "record_header.h"

namespace rcdrop::filter {

namespace {

// Writes value as 4 little-endian bytes at patch_pos, over a record already
// written; the end of the output stays where it is.
filter_stop patch_offset(std::int32_t patch_pos, std::int32_t value, output_stream& output,
                         status& refused) {
  unsigned char field[4];
  write_u32le(field, static_cast<std::uint32_t>(value));
  refused = output.patch_at(patch_pos, field, sizeof field);
  if (!failed(refused)) return filter_stop::none;
  // A write that came up short has no message; a place refused does.
  return refused == stg_e_writefault ? filter_stop::patch_short : filter_stop::patch_refused;
}

}  // namespace

int find_sheet_link(const fixup_state& state, std::int32_t input_pos) {
  const std::uint32_t wanted = static_cast<std::uint32_t>(input_pos);
  for (int i = 0; i < state.sheet_link_count; ++i) {
    if (state.sheet_links[i].input_bof_offset == wanted) return i;
  }
  return -1;
}

filter_stop fix_kept_record(fixup_state& state, std::uint16_t type, const unsigned char* data,
                            std::uint16_t length, std::int32_t input_pos, std::int32_t output_pos,
                            bool nested, output_stream& output, status& refused) {
  const std::uint8_t low = static_cast<std::uint8_t>(type);

  if (type == biff::bof_type) {
    const int link = find_sheet_link(state, input_pos);
    if (link >= 0) {
      // Patch 4 bytes on: the BOUNDSHEET's first data byte.
      const std::int32_t field_pos = static_cast<std::int32_t>(
          static_cast<std::uint32_t>(state.sheet_links[link].output_pos) + record_header_size);
      const filter_stop stop = patch_offset(field_pos, output_pos, output, refused);
      if (stop != filter_stop::none) return stop;
    } else if (nested) {
      return filter_stop::none;  // an embedded substream (a chart in a sheet): its sheet's counters
                                 // go on
    } else if (state.sheet_link_count > 0) {
      return filter_stop::sheet_not_found;
    }
    state.index_count = 0;
    state.dbcell_count = 0;
    return filter_stop::none;
  }

  if (low == biff::boundsheet_low) {
    // Fewer than 4 bytes hold no offset to remember.
    if (length >= biff::boundsheet_min_length && state.sheet_link_count < max_sheet_links) {
      sheet_link& entry = state.sheet_links[state.sheet_link_count++];
      entry.input_bof_offset = read_u32le(data + biff::boundsheet_bof_field);
      entry.output_pos = output_pos;
    }
    return filter_stop::none;
  }

  if (low == biff::index_low) {
    // A short INDEX has no DBCELL field; patching it would overwrite the next record.
    if (length < biff::index_min_length) return filter_stop::none;
    if (++state.index_count == 1) {
      state.index_pointer_pos = static_cast<std::int32_t>(
          static_cast<std::uint32_t>(output_pos) + record_header_size + biff::index_dbcell_field);
    }
    return filter_stop::none;
  }

  if (low == biff::dbcell_low) {
    if (++state.dbcell_count == 1 && state.index_count > 0 && !state.enciphered) {
      return patch_offset(state.index_pointer_pos, output_pos, output, refused);
    }
    return filter_stop::none;
  }

  return filter_stop::none;
}

}  // namespace rcdrop::filter

#include "filter/record_filter.h"

#include "record_header.h"

namespace rcdrop {

namespace {

// Stream offsets are signed 32-bit; past 2 GiB they wrap, as the platform's do.
std::int32_t advance(std::int32_t pos, std::uint32_t by) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(pos) + by);
}

}  // namespace

void prepare_targets(type_table& target_types, bool delete_all) {
  if (delete_all) {
    target_types.set_all();
    for (std::uint8_t t : all_mode_kept_types) target_types.clear(t);
  }
  for (std::uint8_t t : always_kept_types) target_types.clear(t);
}

const filter_outcome& record_filter(filter_state& state, workbook_stream& input,
                                    workbook_stream& output, const type_table& target_types) {
  // This loop runs once per record, millions of times. The fields it changes
  // live in locals, stored back when it ends: the record buffer inside the
  // state goes to the streams, so the compiler would otherwise reload every
  // field after each stream call.
  filter_outcome& outcome = state.outcome;
  type_table& seen_types = outcome.seen_types;
  type_table& deleted_types = outcome.deleted_types;
  std::int64_t depth = state.depth;
  bool encrypted = outcome.encrypted;
  std::uint8_t continued_type = state.continued_type;
  std::int32_t input_pos = state.input_pos;
  std::int32_t output_pos = state.output_pos;
  unsigned char* const data = state.record_buffer;
  filter_stop stop = filter_stop::none;
  std::uint16_t type = 0;
  std::uint16_t length = 0;
  status refused = s_ok;
  for (;;) {
    // A kept record's header is written with the bytes it was read with.
    unsigned char header[4];
    if (input.read(header, 2) != 2) {
      stop = filter_stop::end_of_stream;
      break;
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

    if (input.read(header + 2, 2) != 2) {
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

    if (!encrypted && target_types.test(t)) {
      refused = input.seek(length, stream_seek_cur);
      if (failed(refused)) {
        stop = filter_stop::skip_refused;
        break;
      }
      deleted_types.set(t);
    } else {
      if (length > 0) {
        if (input.read(data, length) != length) {
          stop = filter_stop::short_data;
          break;
        }
        if (fix_acts_on(low)) {
          stop = fix_kept_record(state.fixups, type, data, length, input_pos, output_pos, nested,
                                 output, refused);
          if (stop != filter_stop::none) break;
        }
      }
      if (output.write(header, 2) != 2 || output.write(header + 2, 2) != 2 ||
          (length > 0 && output.write(data, length) != length)) {
        stop = filter_stop::write_short;
        break;
      }
      output_pos = advance(output_pos, length + record_header_size);
    }
    input_pos = advance(input_pos, length + record_header_size);
  }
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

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

bool record_filter(filter_state& state, workbook_stream& input, workbook_stream& output,
                   const type_table& target_types, type_table& seen_types,
                   type_table& deleted_types, std::FILE* out) {
  for (;;) {
    unsigned char field[2];
    if (input.read(field, 2) != 2) {
      if (state.depth == 0) state.clean_end = true;
      break;
    }
    const std::uint16_t type = read_u16le(field);
    const bool nested = state.depth > 0;
    if (type == bof_type) {
      // A BOF that a BOUNDSHEET names starts a sheet wherever it stands; any
      // other one inside a substream opens an embedded substream.
      if (nested && find_sheet_link(state.fixups, state.input_pos) < 0) {
        ++state.depth;
      } else {
        state.depth = 1;
      }
    } else if (!nested) {
      state.clean_end = true;  // whatever follows the last EOF is not copied
      break;
    } else if (type == eof_type) {
      --state.depth;
    }

    if (input.read(field, 2) != 2) break;
    const std::uint16_t length = read_u16le(field);
    if (length > max_record_length) {
      std::fprintf(out, "record length error: %d, %d\n", type, length);
      break;
    }

    std::uint8_t t = static_cast<std::uint8_t>(type);
    seen_types.set(t);
    if (t == continue_low) {
      t = state.continued_type;  // a CONTINUE shares its predecessor's fate
    } else {
      state.continued_type = t;
    }

    if (type == filepass_type && !state.encrypted) {
      // Enciphered data depends on its stream position: deleting anything from
      // here on would garble every later record.
      state.encrypted = true;
      state.fixups.enciphered = true;
      std::fprintf(out, "encrypted workbook: nothing deleted.\n");
    }

    if (!state.encrypted && target_types.test(t)) {
      const status s = input.seek(length, stream_seek_cur);
      if (failed(s)) {
        std::fprintf(out, "seek error: %d, %d, %d\n", type, length, s);
        break;
      }
      deleted_types.set(t);
    } else {
      if (length > 0) {
        if (input.read(state.record_buffer, length) != length) break;
        if (!fix_kept_record(state.fixups, type, state.record_buffer, length, state.input_pos,
                             state.output_pos, nested, output, out)) {
          break;
        }
      }
      unsigned char header[4];
      write_u16le(header, type);
      write_u16le(header + 2, length);
      if (output.write(header, 2) != 2) break;
      if (output.write(header + 2, 2) != 2) break;
      if (length > 0 && output.write(state.record_buffer, length) != length) break;
      state.output_pos = advance(state.output_pos, length + record_header_size);
    }
    state.input_pos = advance(state.input_pos, length + record_header_size);
  }
  return state.clean_end;
}

}  // namespace rcdrop

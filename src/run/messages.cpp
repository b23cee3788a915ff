/*
 * Turns run messages, copy outcomes and element names into lines on a text_sink. A message that
 * ended the run and the copy's own lines come from separate functions, and the caller decides
 * which apply and in what order. Element names pass through printable_name first, while the typed
 * argument is printed as it stands.
 */
#include "run/messages.h"

#include "utf16.h"

namespace rcdrop::run {

namespace {

// Element names are UTF-16 and may hold anything; what reaches the console is
// printable UTF-8.
std::string printable_name(const std::u16string& name) {
  std::string out;
  // next_code_point moves at forward, by two units for a surrogate pair, so the loop has no step
  // of its own.
  for (std::size_t at = 0; at < name.size();) {
    const char32_t c = next_code_point(name.data(), name.size(), at);
    if (c < 0x20) {
      static const char hex[] = "0123456789ABCDEF";
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 0xF];
    } else {
      // A surrogate still seen here had no partner and has no valid UTF-8 form, so U+FFFD replaces
      // it.
      append_utf8(out, is_surrogate(c) ? 0xFFFD : c);
    }
  }
  return out;
}

}  // namespace

void print_message(text_sink& out, run_message message, const char* argument) {
  switch (message) {
    case run_message::none:
      break;
    case run_message::usage:
      out.print("rcdrop input_file\n");
      break;
    case run_message::invalid_path:
      out.print("invalid path: %s\n", argument);
      break;
    case run_message::list_file_not_found:
      out.print("ini file not found.\n");
      break;
    case run_message::not_found:
      out.print("not found: %s\n", argument);
      break;
    case run_message::open_error:
      out.print("open error: %s\n", argument);
      break;
    case run_message::open_stream_error:
      out.print("open stream error: %s\n", argument);
      break;
    case run_message::create_output_error:
      out.print("create output_file error.\n");
      break;
    case run_message::create_stream_error:
      out.print("create stream error.\n");
      break;
  }
}

void print_transfer_error(text_sink& out, const std::u16string& name) {
  out.print("transfer error: %s\n", printable_name(name).c_str());
}

void print_copy_messages(text_sink& out, const filter::filter_outcome& outcome) {
  // A FILEPASS stops nothing, so whatever stopped the copy came after it.
  if (outcome.encrypted) out.print("encrypted workbook: nothing deleted.\n");
  // Taken as int to match the %d conversions below.
  const int type = outcome.type;
  const int length = outcome.length;
  switch (outcome.stop) {
    case filter::filter_stop::record_too_long:
      out.print("record length error: %d, %d\n", type, length);
      break;
    case filter::filter_stop::skip_refused:
    case filter::filter_stop::patch_refused:
      out.print("seek error: %d, %d, %d\n", type, length, outcome.stream_status.code());
      break;
    case filter::filter_stop::sheet_not_found:
      out.print("sheet error.\n");
      break;
    // These stops get no line here. They are listed instead of left to a default, so a compiler
    // that checks enum switches can point out a value added later.
    case filter::filter_stop::none:
    case filter::filter_stop::end_of_stream:
    case filter::filter_stop::outside_substream:
    case filter::filter_stop::short_length:
    case filter::filter_stop::short_data:
    case filter::filter_stop::patch_short:
    case filter::filter_stop::write_short:
      break;
  }
}

}  // namespace rcdrop::run

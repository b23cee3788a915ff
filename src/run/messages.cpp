/*
 * Turns run outcomes, paths and element names into the lines the tool prints. Names from outside
 * the program pass through one of two escapers, one for UTF-8 and one for a legacy code page,
 * before they join a message. A message that ends the run is built by message_line and given its
 * line end by print_message. The copy's lines are instead gathered in a vector without line ends,
 * for the caller to print.
 */
#include "run/messages.h"

#include "run/platform.h"
#include "utf16.h"

namespace rcdrop::run {

namespace {

// Writes exactly two digits, so value must not exceed 0xFF; higher bits would be lost.
void append_hex_escape(std::string& out, std::uint32_t value) {
  static const char hex[] = "0123456789ABCDEF";
  out += "\\x";
  out += hex[(value >> 4) & 0xF];
  out += hex[value & 0xF];
}

}  // namespace

std::string printable_text(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    char32_t c = 0;
    const std::size_t length = utf8_sequence_at(text.data(), text.size(), at, false, c);
    if (length == 0) {
      append_hex_escape(out, static_cast<unsigned char>(text[at]));
      // Passing over one byte only lets a valid sequence right after a bad byte be found: 0x9B
      // 0x41 becomes \x9BA.
      ++at;
      continue;
    }
    // The test is on the code point, not its bytes: U+009B, stored as C2 9B, comes out as a single
    // \x9B.
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
      append_hex_escape(out, c);
    } else {
      out.append(text, at, length);
    }
    at += length;
  }
  return out;
}

std::string printable_code_page_text(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char byte : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass for control characters
    // in the test below.
    const auto c = static_cast<unsigned char>(byte);
    if (c < 0x20 || c == 0x7F) {
      append_hex_escape(out, c);
    } else {
      out += byte;
    }
  }
  return out;
}

std::string message_line(run_message message, const char* argument) {
  std::string line;
  text_sink out(line);
  switch (message) {
    case run_message::none:
      break;
    case run_message::usage:
      out.print("rcdrop input_file");
      break;
    case run_message::invalid_path:
      out.print("invalid path: %s", printable_argument(argument).c_str());
      break;
    case run_message::list_file_not_found:
      out.print("ini file not found.");
      break;
    case run_message::not_found:
      out.print("not found: %s", printable_argument(argument).c_str());
      break;
    case run_message::open_error:
      out.print("open error: %s", printable_argument(argument).c_str());
      break;
    case run_message::open_stream_error:
      out.print("open stream error: %s", printable_argument(argument).c_str());
      break;
    case run_message::create_output_error:
      out.print("create output_file error.");
      break;
    case run_message::create_stream_error:
      out.print("create stream error.");
      break;
  }
  return line;
}

void print_message(text_sink& out, run_message message, const char* argument) {
  // Without this return, none would print an empty line.
  if (message == run_message::none) return;
  out.print("%s\n", message_line(message, argument).c_str());
}

std::string element_name_text(const std::u16string& name) {
  return printable_text(utf8_of_utf16(name));
}

std::string transfer_error_line(const std::u16string& name) {
  return "transfer error: " + element_name_text(name);
}

// The header's extern declaration gives this constant external linkage; alone, a const would be
// private to this file.
const char* const copy_not_clean_line = "read biff error.";

void append_copy_messages(std::vector<std::string>& lines, const filter::filter_outcome& outcome) {
  std::string line;
  text_sink out(line);
  // A FILEPASS stops nothing, so whatever stopped the copy came after it.
  if (outcome.encrypted) {
    out.print("encrypted workbook: nothing deleted.");
    lines.push_back(std::move(line));
    // A moved-from string has no specified content. It must be empty again, as the sink still
    // writes into it and the last test reads it.
    line.clear();
  }
  const int type = outcome.type;
  const int length = outcome.length;
  switch (outcome.stop) {
    case filter::filter_stop::record_too_long:
      out.print("record length error: %d, %d", type, length);
      break;
    case filter::filter_stop::skip_refused:
    case filter::filter_stop::patch_refused:
      out.print("seek error: %d, %d, %d", type, length, outcome.stream_status.code());
      break;
    case filter::filter_stop::sheet_not_found:
      out.print("sheet error.");
      break;
    // These stops leave line empty, so nothing is appended for them.
    case filter::filter_stop::none:
    case filter::filter_stop::end_of_stream:
    case filter::filter_stop::outside_substream:
    case filter::filter_stop::short_length:
    case filter::filter_stop::short_data:
    case filter::filter_stop::patch_short:
    case filter::filter_stop::write_short:
      break;
  }
  if (!line.empty()) lines.push_back(std::move(line));
}

}  // namespace rcdrop::run

#include "run/messages.h"

#include <cstdarg>

namespace rcdrop {

namespace {

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Element names are UTF-16 and may hold anything; what reaches the console is
// printable UTF-8.
std::string printable_name(const std::u16string& name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char16_t c = name[i];
    if (c < 0x20) {
      static const char hex[] = "0123456789ABCDEF";
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 0xF];
    } else if (c >= 0xD800 && c < 0xDC00 && i + 1 < name.size() && name[i + 1] >= 0xDC00 &&
               name[i + 1] < 0xE000) {
      append_utf8(out, 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (name[i + 1] - 0xDC00));
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, c);
    }
  }
  return out;
}

}  // namespace

void print_message(std::FILE* out, run_message message, const char* argument) {
  switch (message) {
    case run_message::usage:
      std::fprintf(out, "rcdrop input_file\n");
      break;
    case run_message::invalid_path:
      std::fprintf(out, "invalid path: %s\n", argument);
      break;
    case run_message::list_file_not_found:
      std::fprintf(out, "ini file not found.\n");
      break;
    case run_message::not_found:
      std::fprintf(out, "not found: %s\n", argument);
      break;
    case run_message::open_error:
      std::fprintf(out, "open error: %s\n", argument);
      break;
    case run_message::open_stream_error:
      std::fprintf(out, "open stream error: %s\n", argument);
      break;
    case run_message::create_output_error:
      std::fprintf(out, "create output_file error.\n");
      break;
    case run_message::create_stream_error:
      std::fprintf(out, "create stream error.\n");
      break;
  }
}

void print_transfer_error(std::FILE* out, const std::u16string& name) {
  std::fprintf(out, "transfer error: %s\n", printable_name(name).c_str());
}


void print_copy_messages(std::FILE* out, const filter_outcome& outcome) {
  // A FILEPASS stops nothing, so whatever stopped the copy came after it.
  if (outcome.encrypted) std::fprintf(out, "encrypted workbook: nothing deleted.\n");
  const int type = outcome.type;
  const int length = outcome.length;
  switch (outcome.stop) {
    case filter_stop::record_too_long:
      std::fprintf(out, "record length error: %d, %d\n", type, length);
      break;
    case filter_stop::skip_refused:
    case filter_stop::patch_refused:
      std::fprintf(out, "seek error: %d, %d, %d\n", type, length, outcome.stream_status);
      break;
    case filter_stop::sheet_not_found:
      std::fprintf(out, "sheet error.\n");
      break;
    case filter_stop::none:
    case filter_stop::end_of_stream:
    case filter_stop::outside_substream:
    case filter_stop::short_length:
    case filter_stop::short_data:
    case filter_stop::patch_short:
    case filter_stop::write_short:
      break;
  }
}

namespace {

void append_format(std::string& out, const char* format, ...) {
  char line[512];
  std::va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  if (length > 0) out.append(line, static_cast<std::size_t>(length) < sizeof line
                                       ? static_cast<std::size_t>(length)
                                       : sizeof line - 1);
}

}  // namespace

std::string message_text(run_message message, const char* argument) {
  // An argument may be longer than a line buffer; it is appended whole.
  std::string out;
  switch (message) {
    case run_message::usage:
      out = "rcdrop input_file\n";
      break;
    case run_message::invalid_path:
      out = std::string("invalid path: ") + argument + "\n";
      break;
    case run_message::list_file_not_found:
      out = "ini file not found.\n";
      break;
    case run_message::not_found:
      out = std::string("not found: ") + argument + "\n";
      break;
    case run_message::open_error:
      out = std::string("open error: ") + argument + "\n";
      break;
    case run_message::open_stream_error:
      out = std::string("open stream error: ") + argument + "\n";
      break;
    case run_message::create_output_error:
      out = "create output_file error.\n";
      break;
    case run_message::create_stream_error:
      out = "create stream error.\n";
      break;
  }
  return out;
}

std::string transfer_error_text(const std::u16string& name) {
  return "transfer error: " + printable_name(name) + "\n";
}

std::string copy_messages_text(const filter_outcome& outcome) {
  std::string out;
  if (outcome.encrypted) out += "encrypted workbook: nothing deleted.\n";
  const int type = outcome.type;
  const int length = outcome.length;
  switch (outcome.stop) {
    case filter_stop::record_too_long:
      append_format(out, "record length error: %d, %d\n", type, length);
      break;
    case filter_stop::skip_refused:
    case filter_stop::patch_refused:
      append_format(out, "seek error: %d, %d, %d\n", type, length, outcome.stream_status);
      break;
    case filter_stop::sheet_not_found:
      out += "sheet error.\n";
      break;
    case filter_stop::none:
    case filter_stop::end_of_stream:
    case filter_stop::outside_substream:
    case filter_stop::short_length:
    case filter_stop::short_data:
    case filter_stop::patch_short:
    case filter_stop::write_short:
      break;
  }
  return out;
}

}  // namespace rcdrop

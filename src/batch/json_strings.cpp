#include "batch/json_strings.h"

#include <cstdint>

#include "utf16.h"

namespace rcdrop::batch {

namespace {

const char hex_digits[] = "0123456789abcdef";

void append_escape(std::string& out, std::uint32_t unit) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += hex_digits[(unit >> shift) & 0xF];
}

// The quote, the backslash, the controls and the line separators, escaped;
// true when c was one.
bool append_special(std::string& out, std::uint32_t c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return true;
    case '\\':
      out += "\\\\";
      return true;
    case '\n':
      out += "\\n";
      return true;
    case '\r':
      out += "\\r";
      return true;
    case '\t':
      out += "\\t";
      return true;
    default:
      // U+0085, U+2028 and U+2029 too: readers that split lines there
      // would cut an object in two.
      if (c < 0x20 || c == 0x85 || c == 0x2028 || c == 0x2029) {
        append_escape(out, c);
        return true;
      }
      return false;
  }
}

}  // namespace

void append_json_string(std::string& out, const std::string& text, text_form form) {
  out += '"';
  const bool surrogates = form == text_form::wide_names;
  for (std::size_t at = 0; at < text.size();) {
    char32_t c = 0;
    const std::size_t length = utf8_sequence_at(text.data(), text.size(), at, surrogates, c);
    if (length == 0) {
      append_escape(out, 0xDC00 + static_cast<unsigned char>(text[at]));
      ++at;
      continue;
    }
    if (is_surrogate(c)) {
      append_escape(out, c);
    } else if (!append_special(out, c)) {
      out.append(text, at, length);
    }
    at += length;
  }
  out += '"';
}

void append_json_string(std::string& out, const std::u16string& text) {
  out += '"';
  for (std::size_t at = 0; at < text.size();) {
    const char32_t c = next_code_point(text.data(), text.size(), at);
    if (is_surrogate(c)) {
      append_escape(out, c);
    } else if (!append_special(out, c)) {
      append_utf8(out, c);
    }
  }
  out += '"';
}

}  // namespace rcdrop::batch

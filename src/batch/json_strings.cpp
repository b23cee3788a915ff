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

// The length of the valid UTF-8 sequence at text[at] and its code point, or
// 0. Shortest forms only, nothing above U+10FFFF; a surrogate's form counts
// only when surrogates are allowed.
std::size_t decode_at(const std::string& text, std::size_t at, bool surrogates,
                      std::uint32_t& code) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  std::uint32_t c = 0;
  std::uint32_t least = 0;
  if (lead < 0x80) {
    code = lead;
    return 1;
  } else if (lead >= 0xC2 && lead < 0xE0) {
    length = 2;
    c = lead & 0x1F;
    least = 0x80;
  } else if (lead >= 0xE0 && lead < 0xF0) {
    length = 3;
    c = lead & 0x0F;
    least = 0x800;
  } else if (lead >= 0xF0 && lead < 0xF5) {
    length = 4;
    c = lead & 0x07;
    least = 0x10000;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (byte(i) & 0x3F);
  }
  if (c < least || c > 0x10FFFF) return 0;
  if (c >= 0xD800 && c < 0xE000 && !surrogates) return 0;
  code = c;
  return length;
}

}  // namespace

void append_json_string(std::string& out, const std::string& text, text_form form) {
  out += '"';
  const bool surrogates = form == text_form::wide_names;
  for (std::size_t at = 0; at < text.size();) {
    std::uint32_t c = 0;
    const std::size_t length = decode_at(text, at, surrogates, c);
    if (length == 0) {
      append_escape(out, 0xDC00 + static_cast<unsigned char>(text[at]));
      ++at;
      continue;
    }
    if (c >= 0xD800 && c < 0xE000) {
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

// UTF-16 text (element names, Windows file names) read by code point and
// written as UTF-8, and UTF-8 read by code point and written as UTF-16: the
// one place that spells out both encodings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace rcdrop {

inline bool is_surrogate(char32_t c) { return c >= 0xD800 && c < 0xE000; }

// The code point that starts at units[at], a surrogate pair joined; `at`
// moves past it. A lone surrogate stands for itself, for the caller to judge.
template <typename Unit>
char32_t next_code_point(const Unit* units, std::size_t length, std::size_t& at) {
  const char32_t c = static_cast<std::uint16_t>(units[at++]);
  if (c >= 0xD800 && c < 0xDC00 && at < length) {
    const char32_t low = static_cast<std::uint16_t>(units[at]);
    if (low >= 0xDC00 && low < 0xE000) {
      ++at;
      return 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
    }
  }
  return c;
}

// A code point up to U+10FFFF in UTF-8; a surrogate gets the three-byte form.
inline void append_utf8(std::string& out, char32_t c) {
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

// UTF-16 as UTF-8, a lone surrogate in its three-byte form, so that a name
// that is not valid text still converts back to the units it was.
template <typename Unit>
std::string utf8_of_utf16(const Unit* units, std::size_t length) {
  std::string out;
  out.reserve(length);
  for (std::size_t at = 0; at < length;) append_utf8(out, next_code_point(units, length, at));
  return out;
}

// A code point up to U+10FFFF in UTF-16, past U+FFFF as a surrogate pair.
inline void append_utf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
}

// The length of the valid UTF-8 sequence at text[at] (at < size) and, in
// code, its code point; 0 where none starts there. Shortest forms only,
// nothing past U+10FFFF, and a surrogate's three-byte form only when
// surrogates are allowed (how a Windows name with a lone one is carried).
inline std::size_t utf8_sequence_at(const char* text, std::size_t size, std::size_t at,
                                    bool surrogates, char32_t& code) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  char32_t c = 0;
  char32_t least = 0;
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
  if (length > size - at) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (byte(i) & 0x3F);
  }
  if (c < least || c > 0x10FFFF || (is_surrogate(c) && !surrogates)) return 0;
  code = c;
  return length;
}

// UTF-16 as UTF-8, a lone surrogate as U+FFFD (an element's name as text).
inline std::string utf8_of_utf16(const std::u16string& text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const char32_t c = next_code_point(text.data(), text.size(), at);
    append_utf8(out, is_surrogate(c) ? 0xFFFD : c);
  }
  return out;
}

// Valid UTF-8 (no surrogates) as UTF-16 into out; false, out undefined, for
// text that is not.
inline bool utf16_of_utf8(const char* text, std::size_t size, std::u16string& out) {
  out.clear();
  for (std::size_t at = 0; at < size;) {
    char32_t c = 0;
    const std::size_t length = utf8_sequence_at(text, size, at, false, c);
    if (length == 0) return false;
    append_utf16(out, c);
    at += length;
  }
  return true;
}

}  // namespace rcdrop

// Element names as cfbtool writes and reads them in paths: code units below
// 0x20, 0x7F, '\' and '/' as \xHH, lone surrogates as \uHHHH, everything else
// as UTF-8. make_docs writes its manifests' paths the same way.
#pragma once

#include <cstdio>
#include <string>

#include "utf16.h"

namespace rcdrop::tools {

inline std::string escape_name(const std::u16string& name) {
  std::string out;
  char buf[12];  // room for eight digits: GCC cannot see that a surrogate needs four
  for (std::size_t at = 0; at < name.size();) {
    const char32_t c = next_code_point(name.data(), name.size(), at);
    if (c < 0x20 || c == 0x7F || c == U'\\' || c == U'/') {
      std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(c));
      out += buf;
    } else if (is_surrogate(c)) {
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
      out += buf;
    } else {
      append_utf8(out, c);
    }
  }
  return out;
}

inline int hex_digit(char h) {
  if (h >= '0' && h <= '9') return h - '0';
  if (h >= 'A' && h <= 'F') return h - 'A' + 10;
  if (h >= 'a' && h <= 'f') return h - 'a' + 10;
  return -1;
}

// The inverse of escape_name for one path component; false on malformed input.
inline bool unescape_name(const std::string& s, std::u16string& out) {
  out.clear();
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\\') {
      std::size_t digits = i + 1 < s.size() && s[i + 1] == 'x'   ? 2
                           : i + 1 < s.size() && s[i + 1] == 'u' ? 4
                                                                 : 0;
      if (digits == 0 || i + 2 + digits > s.size()) return false;
      unsigned v = 0;
      for (std::size_t k = 0; k < digits; ++k) {
        const int digit = hex_digit(s[i + 2 + k]);
        if (digit < 0) return false;
        v = v * 16 + static_cast<unsigned>(digit);
      }
      out.push_back(static_cast<char16_t>(v));
      i += 2 + digits;
      continue;
    }
    char32_t cp;
    std::size_t len;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      len = 4;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      unsigned char t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return true;
}

}  // namespace rcdrop::tools

// A JSON validator (RFC 8259) for the fuzz targets, strict: what it accepts
// any reader takes (valid UTF-8, no raw control characters, every escape
// well formed), and the bytes a string of the batch's JSON stands for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rcdrop::fuzz {

// Checks JSON by recursive descent and moves one shared position, at, through a borrowed string
// that must outlive the reader. Each parser returns false at the first violation, and the reader
// is then not meant to be resumed. A top-level value call skips leading blanks and can hand out
// the object's keys and its "input" string. Text after the value is left to the caller, who skips
// spaces and compares at with the size. bytes_of then turns the collected code units back into
// bytes.
struct json_reader {
  const std::string& text;
  std::size_t at = 0;
  int depth = 0;

  bool peek(char c) const { return at < text.size() && text[at] == c; }
  bool take(char c) {
    if (!peek(c)) return false;
    ++at;
    return true;
  }
  void spaces() {
    while (at < text.size() &&
           (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
      ++at;
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // One UTF-8 sequence of valid, shortest form at text[at]; its code point.
  bool utf8(std::uint32_t& c) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = b(0);
    std::size_t n = 0;
    if (lead < 0x80) {
      n = 1;
    } else if (lead >= 0xC2 && lead < 0xE0) {
      n = 2;
    } else if (lead >= 0xE0 && lead < 0xF0) {
      n = 3;
    } else if (lead >= 0xF0 && lead < 0xF5) {
      n = 4;
    }
    // This bound comes before any continuation byte is read. At the end of the text b(0) is the
    // string's closing NUL, which counts as one byte and is refused here.
    if (n == 0 || at + n > text.size()) return false;
    // The mask keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for two, three or four
    // bytes. E2 80 A8 gives 2, then 0x80, then 0x2028.
    c = n == 1 ? lead : lead & (0x7F >> n);
    for (std::size_t i = 1; i < n; ++i) {
      if ((b(i) & 0xC0) != 0x80) return false;
      c = (c << 6) | (b(i) & 0x3F);
    }
    const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < least[n] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return false;
    at += n;
    return true;
  }

  // A string; its value as code units of 16 bits (escapes as written).
  bool string(std::u16string* value) {
    if (!take('"')) return false;
    for (;;) {
      if (at >= text.size()) return false;
      const char c = text[at];
      if (c == '"') {
        ++at;
        return true;
      }
      if (c == '\\') {
        ++at;
        if (at >= text.size()) return false;
        const char e = text[at++];
        static const std::string simple = "\"\\/bfnrt";
        // Runs parallel to simple: the index of the escape letter there picks its character here,
        // so both must keep the same order.
        static const char16_t meaning[] = u"\"\\/\b\f\n\r\t";
        const std::size_t k = simple.find(e);
        if (k != std::string::npos) {
          if (value) *value += meaning[k];
          continue;
        }
        if (e != 'u' || at + 4 > text.size()) return false;
        std::uint32_t unit = 0;
        for (int i = 0; i < 4; ++i) {
          const int h = hex(text[at++]);
          if (h < 0) return false;
          unit = unit * 16 + static_cast<std::uint32_t>(h);
        }
        if (value) *value += static_cast<char16_t>(unit);
        continue;
      }
      // Tested apart from utf8, which accepts control characters as valid one-byte sequences.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      std::uint32_t code = 0;
      if (!utf8(code)) return false;
      if (value) {
        // Split into a surrogate pair: 0x1F600 less 0x10000 is 0xF600, giving D83D and DE00.
        if (code >= 0x10000) {
          *value += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
          *value += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
          *value += static_cast<char16_t>(code);
        }
      }
    }
  }

  bool number() {
    take('-');
    // Nothing may follow a leading zero but a fraction or exponent. For "01" this stops after the
    // 0, and the caller fails on the 1.
    if (take('0')) {
    } else if (at < text.size() && text[at] >= '1' && text[at] <= '9') {
      while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    } else {
      return false;
    }
    if (take('.')) {
      if (!(at < text.size() && text[at] >= '0' && text[at] <= '9')) return false;
      while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    }
    if (take('e') || take('E')) {
      if (!take('+')) take('-');
      if (!(at < text.size() && text[at] >= '0' && text[at] <= '9')) return false;
      while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    }
    return true;
  }

  bool word(const char* w) {
    const std::string s(w);
    if (text.compare(at, s.size(), s) != 0) return false;
    at += s.size();
    return true;
  }

  // Any value; an object's keys in keys and the string value of "input" in
  // input, at the top level.
  bool value(std::vector<std::string>* keys = nullptr, std::u16string* input = nullptr) {
    // Bounds the recursion on nested input. Scalars count as a level too, so sixteen nested arrays
    // pass only if the innermost is empty.
    if (++depth > 16) return false;
    spaces();
    bool ok = false;
    if (peek('{')) {
      ++at;
      spaces();
      ok = take('}');
      // Every break leaves ok false. After a comma the loop demands another key, so a trailing
      // comma is refused.
      while (!ok) {
        spaces();
        std::u16string key;
        if (!string(&key)) break;
        spaces();
        if (!take(':')) break;
        const bool is_input = keys != nullptr && key == u"input";
        if (keys) keys->emplace_back(key.begin(), key.end());
        spaces();
        if (is_input) {
          // At the top level "input" must be a string; any other value fails the whole text.
          if (!string(input)) break;
        } else if (!value()) {
          break;
        }
        spaces();
        if (take('}'))
          ok = true;
        else if (!take(','))
          break;
      }
    } else if (peek('[')) {
      ++at;
      spaces();
      ok = take(']');
      while (!ok) {
        if (!value()) break;
        spaces();
        if (take(']'))
          ok = true;
        else if (!take(','))
          break;
      }
    } else if (peek('"')) {
      ok = string(nullptr);
    } else if (peek('t')) {
      ok = word("true");
    } else if (peek('f')) {
      ok = word("false");
    } else if (peek('n')) {
      ok = word("null");
    } else {
      ok = number();
    }
    --depth;
    return ok;
  }
};

// The input's bytes as the JSON gives them back: \udcXX is the byte XX, any
// other code unit (a surrogate pair joined) its UTF-8.
inline std::string bytes_of(const std::u16string& units) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    std::uint32_t c = units[i];
    // A lone unit in this range is a byte carried as is: DCE9 gives E9.
    if (c >= 0xDC80 && c <= 0xDCFF) {
      out += static_cast<char>(c - 0xDC00);
      continue;
    }
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] < 0xE000) {
      // Taking the low half here keeps it from being read as a raw byte next time round: D83D DCA9
      // joins to 0x1F4A9, though DCA9 alone would give A9.
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    }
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
  return out;
}

}  // namespace rcdrop::fuzz

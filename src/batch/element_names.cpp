#include "batch/element_names.h"

#include <algorithm>
#include <cstdint>

namespace rcdrop::batch {

namespace {

int digit_value(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9') v = c - '0';
  if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
  if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  return v < base ? v : -1;
}

// count digits of base at text[at], or -1.
int number_at(const std::string& text, std::size_t at, int count, int base) {
  if (at + static_cast<std::size_t>(count) > text.size()) return -1;
  int value = 0;
  for (int i = 0; i < count; ++i) {
    const int d = digit_value(text[at + static_cast<std::size_t>(i)], base);
    if (d < 0) return -1;
    value = value * base + d;
  }
  return value;
}

// The code point of the UTF-8 sequence at text[at], at moved past it; -1 for
// a sequence that is not UTF-8 (overlong forms and surrogates among them).
long next_utf8(const std::string& text, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at++]);
  if (lead < 0x80) return lead;
  int more = 0;
  if (lead >= 0xC2 && lead < 0xE0) {
    more = 1;
  } else if (lead >= 0xE0 && lead < 0xF0) {
    more = 2;
  } else if (lead >= 0xF0 && lead < 0xF5) {
    more = 3;
  } else {
    return -1;
  }
  long c = lead & (0x3F >> more);
  for (int i = 0; i < more; ++i) {
    if (at >= text.size()) return -1;
    const auto next = static_cast<unsigned char>(text[at++]);
    if ((next & 0xC0) != 0x80) return -1;
    c = (c << 6) | (next & 0x3F);
  }
  const long least[] = {0, 0x80, 0x800, 0x10000};
  if (c < least[more] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return -1;
  return c;
}

void append_utf16(std::u16string& out, long c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
}

}  // namespace

const char16_t* const property_streams[2] = {u"\u0005SummaryInformation",
                                             u"\u0005DocumentSummaryInformation"};

bool read_element_name(const std::string& typed, std::u16string& out, std::string& error) {
  out.clear();
  for (std::size_t at = 0; at < typed.size();) {
    if (typed[at] != '\\') {
      const long c = next_utf8(typed, at);
      if (c < 0) {
        error = "--leave-out takes UTF-8 text";
        return false;
      }
      append_utf16(out, c);
      continue;
    }
    const char kind = at + 1 < typed.size() ? typed[at + 1] : '\0';
    int value = -1;
    if (kind == '\\') {
      value = '\\';
      at += 2;
    } else if (kind == 'x') {
      value = number_at(typed, at + 2, 2, 16);
      at += 4;
    } else {
      value = number_at(typed, at + 1, 3, 8);
      at += 4;
    }
    if (value < 0 || value > 0xFF) {
      error = "--leave-out: a backslash begins \\xHH, \\NNN (octal) or \\\\ only: " + typed;
      return false;
    }
    out += static_cast<char16_t>(value);
  }
  if (out.empty()) {
    error = "--leave-out needs a name";
    return false;
  }
  return true;
}

void add_element_name(std::vector<std::u16string>& names, const std::u16string& name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

}  // namespace rcdrop::batch

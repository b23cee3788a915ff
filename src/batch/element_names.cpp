#include "batch/element_names.h"

#include <algorithm>
#include <cstdint>

#include "utf16.h"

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

}  // namespace

bool read_element_name(const std::string& typed, std::u16string& out, std::string& error) {
  out.clear();
  for (std::size_t at = 0; at < typed.size();) {
    if (typed[at] != '\\') {
      char32_t c = 0;
      const std::size_t length = utf8_sequence_at(typed.data(), typed.size(), at, false, c);
      if (length == 0) {
        error = "--leave-out takes UTF-8 text";
        return false;
      }
      append_utf16(out, c);
      at += length;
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

// The ordering of sibling names in a compound document's directory: a shorter
// name sorts first; names of equal length compare code unit by code unit after
// upper-casing.
//
// Upper-casing covers what names in workbooks use: ASCII, Latin-1 (U+00E0 to
// U+00FE except U+00F7 lose 0x20, U+00FF becomes U+0178), basic Greek (with
// the accented vowels and final sigma) and basic Cyrillic (U+0430-U+044F and
// U+0450-U+045F). Other code units compare as they are.

#include "storage/compound_file.h"

namespace rcdrop::storage {
namespace {

char16_t upper_unit(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
  if (c < 0xE0) return c;
  if (c <= 0xFE) return c == 0xF7 ? c : static_cast<char16_t>(c - 0x20);
  if (c == 0xFF) return 0x178;
  // Greek.
  if (c == 0x3AC) return 0x386;
  if (c >= 0x3AD && c <= 0x3AF) return static_cast<char16_t>(c - 0x25);
  if (c == 0x3C2) return 0x3A3;  // final sigma
  if (c >= 0x3B1 && c <= 0x3CB) return static_cast<char16_t>(c - 0x20);
  if (c == 0x3CC) return 0x38C;
  if (c == 0x3CD || c == 0x3CE) return static_cast<char16_t>(c - 0x3F);
  // Cyrillic.
  if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 0x20);
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
  return c;
}

}  // namespace

int compare_names(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = upper_unit(a[i]);
    char16_t y = upper_unit(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace rcdrop::storage

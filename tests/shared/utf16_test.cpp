#include "utf16.h"

#include <gtest/gtest.h>

#include <string>

namespace rcdrop {
namespace {

// Against UTF-8 written out by hand: every length's first and last code
// point, pairs, and surrogates that have no partner.
TEST(utf16, converts_each_code_point_to_its_utf8_form) {
  struct row {
    std::u16string units;
    std::string utf8;
  };
  const row rows[] = {
      {u"", ""},
      {u"a\u007F", "a\x7F"},
      {u"\u0080\u07FF", "\xC2\x80\xDF\xBF"},
      {u"\u0800\uFFFF", "\xE0\xA0\x80\xEF\xBF\xBF"},
      {u"\U00010000", "\xF0\x90\x80\x80"},
      {u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
      {u"caf\u00E9 \u65E5", "caf\xC3\xA9 \xE6\x97\xA5"},
      {std::u16string(1, u'\xD800'), "\xED\xA0\x80"},          // high, at the end
      {std::u16string(1, u'\xDC00') + u"x", "\xED\xB0\x80x"},  // low, alone
      {std::u16string{u'\xD800', u'x'}, "\xED\xA0\x80x"},      // high, no low after
      {std::u16string{u'\xDBFF', u'\xDBFF', u'\xDFFF'}, "\xED\xAF\xBF\xF4\x8F\xBF\xBF"},
  };
  for (const row& r : rows) {
    EXPECT_EQ(utf8_of_utf16(r.units.data(), r.units.size()), r.utf8) << r.utf8;
  }
}

// Back the other way: valid UTF-8 (the rows above but the lone surrogates)
// to its units; anything else refused.
TEST(utf16, reads_valid_utf8_only) {
  struct row {
    std::string utf8;
    std::u16string units;
  };
  const row valid[] = {
      {"", u""},
      {"a\x7F", u"a\u007F"},
      {"\xC2\x80\xDF\xBF", u"\u0080\u07FF"},
      {"\xE0\xA0\x80\xEF\xBF\xBF", u"\u0800\uFFFF"},
      {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", u"\U00010000\U0010FFFF"},
      {"caf\xC3\xA9 \xE6\x97\xA5", u"caf\u00E9 \u65E5"},
  };
  for (const row& r : valid) {
    std::u16string units = u"left over";
    EXPECT_TRUE(utf16_of_utf8(r.utf8.data(), r.utf8.size(), units)) << r.utf8;
    EXPECT_EQ(units, r.units) << r.utf8;
  }
  for (const std::string bad : {"\xED\xA0\x80", "\xC0\x80", "\xE0\x9F\xBF", "\xF4\x90\x80\x80",
                                "\xC3", "x\xC3(", "\x80", "\xFF"}) {
    std::u16string units;
    EXPECT_FALSE(utf16_of_utf8(bad.data(), bad.size(), units)) << bad.size();
  }
}

TEST(utf16, next_code_point_moves_past_a_pair_and_past_one_unit_otherwise) {
  const std::u16string text{u'a', u'\xD83D', u'\xDE00', u'\xD800', u'b'};
  std::size_t at = 0;
  EXPECT_EQ(next_code_point(text.data(), text.size(), at), U'a');
  EXPECT_EQ(at, 1u);
  EXPECT_EQ(next_code_point(text.data(), text.size(), at), U'\U0001F600');
  EXPECT_EQ(at, 3u);
  const char32_t lone = next_code_point(text.data(), text.size(), at);
  EXPECT_EQ(lone, 0xD800u);
  EXPECT_TRUE(is_surrogate(lone));
  EXPECT_EQ(at, 4u);
  EXPECT_EQ(next_code_point(text.data(), text.size(), at), U'b');
  EXPECT_EQ(at, 5u);
  EXPECT_FALSE(is_surrogate(U'\uD7FF'));
  EXPECT_FALSE(is_surrogate(U'\uE000'));
}

}  // namespace
}  // namespace rcdrop

/*
 * Checks split_values: every separator the header lists cuts, blanks and tabs inside an item
 * survive, order and repeats are kept, and a text of nothing but separators and white space gives
 * no items.
 */
#include "objects/value_lines.h"

#include <gtest/gtest.h>

namespace {

using Items = std::vector<std::string>;

TEST(SplitValues, CutsAtCommasAndEveryLineBreak) {
  const struct {
    const char* what;
    std::string values;
  } cases[] = {
      {"comma", "a,b"},
      {"LF", "a\nb"},
      {"CR", "a\rb"},
      {"CR LF", "a\r\nb"},
      {"VT", "a\vb"},
      {"FF", "a\fb"},
      {"U+001C", "a\x1C" "b"},
      {"U+001D", "a\x1D" "b"},
      {"U+001E", "a\x1E" "b"},
      {"U+0085", "a\u0085b"},
      {"U+2028", "a\u2028b"},
      {"U+2029", "a\u2029b"},
      {"blanks around", " a , \t b "},
      {"breaks and commas in a row", ",\n,a,,\r\n\r\n, \u2029b,\n"},
  };
  for (const auto& c : cases) EXPECT_EQ((Items{"a", "b"}), split_values(c.values)) << c.what;
}

TEST(SplitValues, KeepsOrderRepetitionsAndInnerBlanks) {
  EXPECT_EQ((Items{"10.0.0.1", "10.0.0.0/24", "192.168.1.1", "10.0.0.1"}),
            split_values("10.0.0.1, 10.0.0.0/24\n192.168.1.1,10.0.0.1"));
  EXPECT_EQ((Items{"10.0.0.1 10.0.0.2"}), split_values("10.0.0.1 10.0.0.2"));
  // The no-break space and the ideographic space at the ends are trimmed like blanks, yet the tab
  // and blanks inside each item stay.
  EXPECT_EQ((Items{"tcp\t/ 22", "udp / 53"}), split_values("  tcp\t/ 22\u00A0,\u3000udp / 53 "));
}

TEST(SplitValues, OtherSeparatorsAndNonAsciiStayInsideAnItem) {
  // U+001F is white space to trim, yet no line break; ';' and U+2027 are ordinary characters.
  EXPECT_EQ((Items{"a\x1F" "b", "a;b", "a\u2027b", "caf\u00e9"}),
            split_values("a\x1F" "b,a;b,a\u2027b,caf\u00e9"));
}

TEST(SplitValues, NothingButSeparatorsGivesNoItems) {
  // Each text holds only separators and white space, so every piece is empty after trimming and
  // dropped.
  for (const char* values : {"", " ", ",", " , ,\n\r\n\t", "\u2028\u0085\x1C"})
    EXPECT_TRUE(split_values(values).empty()) << values;
}

}  // namespace

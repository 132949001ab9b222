/*
 * Table-driven checks of the UTF-8 helpers: each row is an input and its expected result, and the
 * input is streamed with any failure to identify the row. The cases cover Unicode and ASCII white
 * space at both ends, each kind of malformed sequence, and the ASCII-only fallback for invalid
 * text.
 */
#include "app/text.h"

#include <gtest/gtest.h>

// Adjacent literals such as "\x1c" "a" are split so that a hex escape cannot absorb the following
// letter.
TEST(Text, TrimRemovesUnicodeWhiteSpaceAtBothEnds) {
  const struct {
    const char* text;
    const char* trimmed;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {" a b ", "a b"},
      {"\t\n\v\f\r x \r\n", "x"},
      {"\x1c" "a" "\x1f", "a"},
      {"\xc2\xa0" "name" "\xe2\x80\xa8", "name"},   // U+00A0 and U+2028
      {"\xe3\x80\x80" "x" "\xc2\x85", "x"},         // U+3000 and U+0085
      {"caf\xc3\xa9", "caf\xc3\xa9"},              // non-space non-ASCII kept
      {" \xff ", "\xff"},                           // invalid UTF-8: ASCII blanks only
  };
  for (const auto& c : cases) EXPECT_EQ(c.trimmed, trim(c.text)) << c.text;
}

TEST(Text, Utf8Validation) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"plain", true},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\xa5", true},
      {"\xc3", false},              // truncated
      {"\x80", false},              // stray continuation byte
      {"\xc0\xaf", false},          // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xff", false},
  };
  // Each invalid case breaks a different rule that sequence_length checks.
  for (const auto& c : cases) EXPECT_EQ(c.valid, is_valid_utf8(c.text)) << c.text;
}

TEST(Text, SplitAtWhiteSpaceDropsEmptyPieces) {
  const struct {
    const char* text;
    std::vector<std::string_view> words;
  } cases[] = {
      {"", {}},
      {" \t\n ", {}},
      {"a", {"a"}},
      {"  a  b\tc\n", {"a", "b", "c"}},
      {"a\xc2\xa0" "b\xe3\x80\x80" "c", {"a", "b", "c"}},  // U+00A0 and U+3000 separate
      {"caf\xc3\xa9 x", {"caf\xc3\xa9", "x"}},
      {"\xff a\xc2\xa0" "b", {"\xff", "a\xc2\xa0" "b"}},  // invalid UTF-8: ASCII blanks only
  };
  // The expected words are string_views compared by content, so they match views into the literal
  // under test.
  for (const auto& c : cases) EXPECT_EQ(c.words, split_at_white_space(c.text)) << c.text;
}

/*
 * Checks round trips for lengths 0 to 3 and for '-' and '_'. It also checks that padding, '+',
 * '/', spaces, a lone trailing character and nonzero leftover bits such as in 'Zh' are refused.
 */
#include "web/base64url.h"

#include <gtest/gtest.h>

namespace {

TEST(Base64Url, EncodesWithoutPaddingAndDecodesOnlyCanonicalText) {
  const struct {
    std::string bytes;
    std::string text;
  } pairs[] = {{"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"\xfb\xff", "-_8"}};
  for (const auto& p : pairs) {
    EXPECT_EQ(p.text, base64url_encode(p.bytes));
    EXPECT_EQ(p.bytes, base64url_decode(p.text).value_or("(refused)"));
  }
  for (const std::string text : {"Z", "Zg==", "Zh", "Zm9v+", "Zm9v/", "Zm 9", "Zm9vZ"})
    EXPECT_FALSE(base64url_decode(text)) << text;
}

}  // namespace

/*
 * Checks that a configured key passes through silently, and that an empty key or the placeholder
 * is replaced by a fresh 32-byte random key with one notice line for each call.
 */
#include "web/signing_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace {

TEST(SigningKey, ConfiguredKeyIsUsedAndAPlaceholderOrEmptyOneReplaced) {
  std::ostringstream notices;
  EXPECT_EQ("my own key", choose_signing_key("my own key", notices));
  EXPECT_EQ("", notices.str());

  // The second value is expected to equal PLACEHOLDER_SECRET_KEY, since it too must be replaced.
  for (const std::string configured : {"", "REPLACE_WITH_YOUR_OWN_KEYS"}) {
    std::ostringstream replaced;
    const std::string first = choose_signing_key(configured, replaced);
    const std::string second = choose_signing_key(configured, replaced);
    EXPECT_EQ(32u, first.size());
    // Two replacements differ, which shows that each call draws new random bytes.
    EXPECT_NE(first, second);
    EXPECT_NE(configured, first);
    const std::string lines = replaced.str();
    // Two calls write to the same stream, one line each, so exactly two newlines.
    EXPECT_EQ(2, std::count(lines.begin(), lines.end(), '\n')) << lines;
  }
}

}  // namespace

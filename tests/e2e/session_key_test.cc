// The key that signs session cookies: a configured key keeps sessions across a restart and a
// changed key ends them; without a real key every start makes its own.

#include <gtest/gtest.h>

#include "tests/harness/panel_process.h"

namespace {

// Notice the panel writes to standard error when it draws a random key; the tests count it because
// one PanelProcess's standard error is expected to hold the notice from each of its starts.
const std::string RANDOM_KEY_NOTICE = "using a random key";

// A missing answer gives -1, so a dropped connection fails the checks below instead of passing for
// a 200 or 302.
int status_of_home(HttpSession& browser) {
  auto answer = browser.get("/");
  return answer ? answer->status : -1;
}

// Each search resumes one byte past the last match, so overlapping matches count: "aa" occurs
// twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(SessionKey, ConfiguredKeyKeepsSessionsAcrossARestartUntilItChanges) {
  PanelOptions options;
  options.environment["SESSION_SECRET_KEY"] = "first key, long and random enough";
  PanelProcess panel(options);
  ASSERT_TRUE(panel.start()) << panel.standard_error();
  HttpSession browser;
  ASSERT_TRUE(browser.sign_in());
  // The browser keeps its cookie across the stop, so the 200 below shows the restarted panel still
  // accepts a cookie signed before it.
  panel.stop();
  ASSERT_TRUE(panel.start()) << panel.standard_error();
  EXPECT_EQ(200, status_of_home(browser));
  EXPECT_EQ(0u, occurrences(panel.standard_error(), RANDOM_KEY_NOTICE));
  panel.stop();

  // Copying the options keeps everything but the key, so the 302 below can only come from the key
  // change.
  PanelOptions changed = options;
  changed.environment["SESSION_SECRET_KEY"] = "second key";
  PanelProcess restarted(changed);
  ASSERT_TRUE(restarted.start()) << restarted.standard_error();
  EXPECT_EQ(302, status_of_home(browser));
}

TEST(SessionKey, PlaceholderOrEmptyKeyIsReplacedByARandomKeyAtEachStart) {
  const struct {
    const char* label;
    std::string config;
    std::map<std::string, std::string> environment;
  } cases[] = {
      {"default placeholder", "", {}},
      {"placeholder from the environment", "", {{"SESSION_SECRET_KEY", "REPLACE_WITH_YOUR_OWN_KEYS"}}},
      {"empty from the environment", R"({"secret_key": "configured"})", {{"SESSION_SECRET_KEY", ""}}},
      {"empty in the file", R"({"secret_key": ""})", {}},
      {"null in the file", R"({"secret_key": null})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    PanelOptions options;
    if (!c.config.empty()) options.files["config.json"] = c.config;
    options.environment = c.environment;
    // Without this, a SESSION_SECRET_KEY inherited from the test runner could supply a real key;
    // in the environment case an empty value also overrides the file's "configured" key.
    if (c.environment.empty()) options.unset_environment.push_back("SESSION_SECRET_KEY");
    PanelProcess panel(options);
    ASSERT_TRUE(panel.start()) << panel.standard_error();
    HttpSession browser;
    ASSERT_TRUE(browser.sign_in());
    EXPECT_EQ(200, status_of_home(browser));
    panel.stop();
    ASSERT_TRUE(panel.start()) << panel.standard_error();
    EXPECT_EQ(302, status_of_home(browser));
    EXPECT_EQ(2u, occurrences(panel.standard_error(), RANDOM_KEY_NOTICE)) << panel.standard_error();
  }
}

}  // namespace

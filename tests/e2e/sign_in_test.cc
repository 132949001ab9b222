// Sign-in through the real libpam (pam_wrapper with pam_matrix), the session it leaves in the
// browser's cookie, and sign-out.

#include <gtest/gtest.h>

#include "tests/harness/panel_process.h"

namespace {

TEST(SignIn, RightPasswordOpensTheMainPageUntilSignOut) {
  PanelProcess panel;
  ASSERT_TRUE(panel.start()) << panel.standard_error();
  HttpSession browser;
  ASSERT_TRUE(browser.sign_in());

  auto page = browser.get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(200, page->status);
  EXPECT_NE(std::string::npos, page->body.find(">admin<")) << page->body;

  auto out = browser.get("/logout");
  ASSERT_TRUE(out);
  EXPECT_EQ(302, out->status);
  EXPECT_EQ("/login", out->get_header_value("Location"));
  auto after = browser.get("/");
  ASSERT_TRUE(after);
  EXPECT_EQ(302, after->status);
}

TEST(SignIn, WrongPasswordIsRefusedWithTheLoginPage) {
  PanelProcess panel;
  ASSERT_TRUE(panel.start()) << panel.standard_error();
  HttpSession browser;
  auto answer = browser.post_form("/login", {{"username", TEST_USER}, {"password", "wrong"}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(401, answer->status);
  EXPECT_NE(std::string::npos, answer->body.find("Invalid username or password"));
  EXPECT_FALSE(answer->has_header("Set-Cookie"));
}

}  // namespace

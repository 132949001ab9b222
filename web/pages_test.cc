/*
 * Writes templates into a fresh directory made by mkdtemp, builds PageTemplates from it, and
 * checks HTML escaping, nonce handling and failure at render time. TearDown removes the directory
 * after each test.
 */
#include "web/pages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

class PageTemplatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/firewall-panel-pages-XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(name));
    directory_ = name;
  }
  // The path is single-quoted for the shell; mkdtemp names contain no quotes.
  void TearDown() override { std::system(("rm -rf '" + directory_ + "'").c_str()); }
  void write(const std::string& name, const std::string& text) { std::ofstream(directory_ + "/" + name) << text; }

  std::string directory_;
};

TEST_F(PageTemplatesTest, ValuesAreHtmlEscapedAndEveryPageGetsItsOwnNonce) {
  write(LOGIN_PAGE, "<p>{{#error}}[{{error}}]{{/error}}</p><style nonce=\"{{csp_nonce}}\"></style>");
  write(MAIN_PAGE, "{{username}}");
  const PageTemplates pages(directory_);
  EXPECT_TRUE(pages.render(LOGIN_PAGE, {{"error", "a <b> & \"c\""}}).starts_with("<p>[a &lt;b&gt; &amp; &quot;c&quot;]</p>"));
  // render alone adds no csp_nonce, so the attribute is empty, and the error section is skipped
  // when "error" is absent.
  EXPECT_EQ("<p></p><style nonce=\"\"></style>", pages.render(LOGIN_PAGE, {}));

  httplib::Response first;
  httplib::Response second;
  pages.send_page(first, 401, LOGIN_PAGE, {{"error", "x"}});
  pages.send_page(second, 200, LOGIN_PAGE, {});
  EXPECT_EQ(401, first.status);
  EXPECT_EQ("text/html; charset=utf-8", first.get_header_value("Content-Type"));
  const std::string policy = first.get_header_value("Content-Security-Policy");
  // The nonce is taken from the first nonce="..." in the body; 7 is the length of nonce=".
  const std::size_t start = first.body.find("nonce=\"") + 7;
  const std::string nonce = first.body.substr(start, first.body.find('"', start) - start);
  // 16 random bytes in base64url need at least 22 characters.
  EXPECT_GE(nonce.size(), 22u);
  EXPECT_NE(std::string::npos, policy.find("script-src 'nonce-" + nonce + "'")) << policy;
  // A second answer must carry a different nonce, so its body must not contain the first one.
  EXPECT_EQ(std::string::npos, second.body.find(nonce));
}

// LOGIN_PAGE is never written, MAIN_PAGE has an unclosed section, and "other.html" was never
// loaded; building must still succeed, and only render throws.
TEST_F(PageTemplatesTest, MissingOrBrokenTemplateFailsOnlyWhenRendered) {
  write(MAIN_PAGE, "{{#open}} never closed");
  const PageTemplates pages(directory_);
  EXPECT_THROW(pages.render(LOGIN_PAGE, {}), std::runtime_error);
  EXPECT_THROW(pages.render(MAIN_PAGE, {}), std::runtime_error);
  EXPECT_THROW(pages.render("other.html", {}), std::runtime_error);
}

}  // namespace

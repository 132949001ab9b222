// The HTTP conventions every endpoint shares, seen from a client: the store read afresh at
// every request, JSON answers, and connections that stay open.

#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/harness/panel_process.h"

namespace {

// Fixture for tests that need a running panel and a signed-in session; each test calls start
// itself so that it can set its own options first.
class SignedInPanel : public ::testing::Test {
 protected:
  void start(PanelOptions options = {}) {
    panel_ = std::make_unique<PanelProcess>(std::move(options));
    ASSERT_TRUE(panel_->start()) << panel_->standard_error();
    // The session is made only after the panel has started, because it needs the port that the
    // started process reports.
    session_ = std::make_unique<HttpSession>(panel_->port());
    ASSERT_TRUE(session_->sign_in());
  }
  std::unique_ptr<PanelProcess> panel_;
  std::unique_ptr<HttpSession> session_;
};

TEST_F(SignedInPanel, ObjectsAnswerSortsMembersAndEscapesNonAscii) {
  PanelOptions options;
  options.files["objects.json"] =
      "{\"other\": 1, \"chain_objects\": {\"b\": {\"description\": \"caf\xc3\xa9\"}, \"a\": {\"description\": \"\"}}}";
  start(options);
  auto result = session_->get("/objects");
  ASSERT_TRUE(result);
  EXPECT_EQ(200, result->status);
  EXPECT_EQ(R"({"chain_objects":{"a":{"description":""},"b":{"description":"caf\u00e9"}},)"
            R"("service_objects":{},"source_objects":{}})",
            result->body);
}

TEST_F(SignedInPanel, TheStoreIsReadAfreshAtEveryRequest) {
  start();
  // Removing the store file after start shows it is read again per request: the next GET succeeds
  // with the default objects, ADMIN_PC among them, and the file exists again.
  ASSERT_EQ(0, ::unlink(panel_->path("objects.json").c_str()));
  auto recreated = session_->get("/objects");
  ASSERT_TRUE(recreated);
  EXPECT_EQ(200, recreated->status);
  EXPECT_NE(std::string::npos, recreated->body.find("\"ADMIN_PC\""));
  EXPECT_FALSE(panel_->read_file("objects.json").empty());

  // An empty file is not treated like a missing one: it cannot be parsed, so the answer is 500
  // with an error member and the file stays empty.
  panel_->write_file("objects.json", "");
  auto broken = session_->get("/objects");
  ASSERT_TRUE(broken);
  EXPECT_EQ(500, broken->status);
  EXPECT_NE(std::string::npos, broken->body.find("\"error\""));
  EXPECT_EQ("", panel_->read_file("objects.json")) << "a store that cannot be read is never replaced";
}

TEST_F(SignedInPanel, OneConnectionServesManyRequests) {
  start();
  httplib::Client client("127.0.0.1", panel_->port());
  client.set_keep_alive(true);
  // The raw client carries the session's cookie by hand, so its requests are signed in without
  // going through HttpSession.
  httplib::Headers cookie = {{"Cookie", session_->cookies().begin()->first + "=" + session_->cookies().begin()->second}};
  for (int i = 0; i < 20; ++i) {
    auto result = client.Get("/objects", cookie);
    ASSERT_TRUE(result) << i;
    EXPECT_EQ(200, result->status);
    // A "Connection: close" header on any of the 20 answers would mean the server ends the
    // connection; the loop index names the request that did.
    EXPECT_NE("close", result->get_header_value("Connection")) << "closed after request " << i;
  }
}

}  // namespace

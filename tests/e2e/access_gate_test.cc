// The access gate in front of every request, cross-site refusals, and the headers every
// answer carries.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/harness/panel_process.h"

namespace {

// The exact body expected from every 401 answer of the gate.
const std::string AUTH_REQUIRED = R"({"error":"Authentication required"})";

// One request and the answer it must get: method, path, optional Accept header, status, and for
// redirects the expected Location.
struct GateCase {
  const char* method;
  const char* path;
  const char* accept;  // nullptr: no Accept header
  int status;
  const char* location;  // for 302
  std::string body;      // checked when not empty
};

// POST cases carry a small urlencoded form body; every other method goes through send with headers
// only.
httplib::Result send_case(HttpSession& browser, const GateCase& c) {
  httplib::Headers headers;
  if (c.accept != nullptr) headers.emplace("Accept", c.accept);
  if (std::string(c.method) == "POST") {
    return browser.post(c.path, "source=ANY&destination=ANY&service=ANY&chain=INPUT&action=ACCEPT",
                        "application/x-www-form-urlencoded", headers);
  }
  return browser.send(c.method, c.path, headers);
}

void check_cases(HttpSession& browser, const std::vector<GateCase>& cases) {
  for (const auto& c : cases) {
    // The trace names the row, so a failed expectation inside the loop shows which case broke.
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " Accept: " + (c.accept ? c.accept : "(none)"));
    auto answer = send_case(browser, c);
    // A transport failure stops check_cases at that row, and the remaining rows are not sent.
    ASSERT_TRUE(answer);
    EXPECT_EQ(c.status, answer->status);
    if (c.location != nullptr) {
      EXPECT_EQ(c.location, answer->get_header_value("Location"));
    }
    if (!c.body.empty()) {
      EXPECT_EQ(c.body, answer->body);
    }
  }
}

// Signed out, only /login (with or without a query) is served, while /static/x answers 404 and
// other paths redirect. A 401 JSON answer comes when the Accept header contains lowercase
// application/json anywhere, or the path starts with /api, /apis/x included. Uppercase
// APPLICATION/JSON and an accept query parameter still redirect.
TEST(AccessGate, SignedOutRequestsGetTheLoginPageOnlyAtLoginAndStatic) {
  PanelProcess panel;
  ASSERT_TRUE(panel.start()) << panel.standard_error();
  HttpSession browser;
  check_cases(browser, {
      {"GET", "/login", nullptr, 200, nullptr, ""},
      {"GET", "/login?x=1", nullptr, 200, nullptr, ""},
      {"GET", "/login/", nullptr, 302, "/login", ""},
      {"GET", "/static/x", nullptr, 404, nullptr, ""},
      {"GET", "/static", nullptr, 302, "/login", ""},
      {"GET", "/", nullptr, 302, "/login", ""},
      {"GET", "/rules", nullptr, 302, "/login", ""},
      {"GET", "/rules", "text/html, application/json;q=0.9", 401, nullptr, AUTH_REQUIRED},
      {"GET", "/rules", "APPLICATION/JSON", 302, "/login", ""},
      {"GET", "/rules?accept=application/json", "text/html", 302, "/login", ""},
      {"GET", "/api", "text/html", 401, nullptr, AUTH_REQUIRED},
      {"GET", "/apis/x", nullptr, 401, nullptr, AUTH_REQUIRED},
      {"GET", "/no-such-page", nullptr, 302, "/login", ""},
      {"GET", "/logout", nullptr, 302, "/login", ""},
      {"DELETE", "/objects", nullptr, 302, "/login", ""},
      {"POST", "/add", nullptr, 302, "/login", ""},
      {"POST", "/add", "application/json", 401, nullptr, AUTH_REQUIRED},
      {"POST", "/", nullptr, 302, "/login", ""},
  });
}

// Signed in, the same paths reach routing. Unknown paths answer 404 whatever the Accept header,
// /login/ included, and POST to / answers 405.
TEST(AccessGate, SignedInRequestsReachRoutingAndItsNotFoundAnswers) {
  PanelProcess panel;
  ASSERT_TRUE(panel.start()) << panel.standard_error();
  HttpSession browser;
  ASSERT_TRUE(browser.sign_in());
  check_cases(browser, {
      {"GET", "/", nullptr, 200, nullptr, ""},
      {"GET", "/login/", nullptr, 404, nullptr, ""},
      {"GET", "/static/x", nullptr, 404, nullptr, ""},
      {"GET", "/static", nullptr, 404, nullptr, ""},
      {"GET", "/no-such-page", "application/json", 404, nullptr, ""},
      {"GET", "/apis/x", nullptr, 404, nullptr, ""},
      {"POST", "/", nullptr, 405, nullptr, ""},
  });
}

TEST(AccessGate, ForgedOrDamagedCookieIsNoSession) {
  PanelProcess panel;
  ASSERT_TRUE(panel.start()) << panel.standard_error();
  HttpSession browser;
  ASSERT_TRUE(browser.sign_in());
  // The cookie must hold a dot splitting it in two; the cases below damage each side or the whole.
  const std::string cookie = browser.cookies().at("session");
  const std::size_t dot = cookie.find('.');
  ASSERT_NE(std::string::npos, dot);
  // Swaps one character for another, so the cookie keeps its length but changes content.
  auto flipped = [](std::string text, std::size_t at) {
    text[at] = text[at] == 'A' ? 'B' : 'A';
    return text;
  };
  // {"authenticated":true,"issued":0,"username":"root"}, unsigned
  const std::string forged_payload = "eyJhdXRoZW50aWNhdGVkIjp0cnVlLCJpc3N1ZWQiOjAsInVzZXJuYW1lIjoicm9vdCJ9";
  // Cases: a flip near the start, a flip near the end, another payload with this cookie's tail,
  // the part before the dot alone, an extra trailing character, an empty cookie and text that does
  // not decode.
  const std::string bad_cookies[] = {
      flipped(cookie, 3),
      flipped(cookie, cookie.size() - 2),
      forged_payload + cookie.substr(dot),
      cookie.substr(0, dot),
      cookie + "x",
      "",
      "%%%",
  };
  for (const std::string& bad : bad_cookies) {
    SCOPED_TRACE(bad);
    // A fresh session for each case, so no earlier answer's cookies mix in.
    HttpSession stranger;
    stranger.cookies()["session"] = bad;
    auto answer = stranger.get("/");
    ASSERT_TRUE(answer);
    EXPECT_EQ(302, answer->status);
  }
  // Sending damaged copies must leave the genuine session signed in.
  auto still = browser.get("/");
  ASSERT_TRUE(still);
  EXPECT_EQ(200, still->status);
}

// Sends raw bytes on one connection and gives everything the panel answers until it closes
// the connection or stays silent for `quiet`.
std::string raw_exchange(int port, const std::string& request, std::chrono::milliseconds quiet, bool* closed) {
  // A raw socket, so the bytes go out exactly as written, including a body that reads like a
  // second request.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    ADD_FAILURE() << "cannot connect";
    return "";
  }
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string received;
  *closed = false;
  for (;;) {
    pollfd entry{fd, POLLIN, 0};
    // A timeout (poll returns 0) or a poll error ends the read with closed left false.
    if (::poll(&entry, 1, static_cast<int>(quiet.count())) <= 0) break;
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // recv returning 0 means the peer closed; a negative result is treated the same way.
    if (n <= 0) {
      *closed = true;
      break;
    }
    received.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return received;
}

// Counts status lines, one per answer, so two answers on one connection count 2.
std::size_t count_answers(const std::string& received) {
  std::size_t count = 0;
  for (std::size_t at = received.find("HTTP/1.1 "); at != std::string::npos; at = received.find("HTTP/1.1 ", at + 1))
    ++count;
  return count;
}

// The gate answers before the body is read. The body of a refused request must not be taken
// for a next request on the same connection.
TEST(AccessGate, BodyOfARefusedRequestIsNotTakenForTheNextRequest) {
  PanelProcess panel;
  ASSERT_TRUE(panel.start()) << panel.standard_error();
  // A complete GET request sent as the body. If the panel parsed it as a second request, a second
  // status line would appear.
  const std::string inner = "GET /login?smuggled=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const struct {
    const char* label;
    std::string head;
  } cases[] = {
      {"signed out", "POST /add HTTP/1.1\r\nHost: 127.0.0.1:5000\r\nContent-Type: text/plain\r\n"},
      {"cross-site", "POST /login HTTP/1.1\r\nHost: 127.0.0.1:5000\r\nOrigin: http://elsewhere.example\r\n"
                     "Content-Type: text/plain\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    bool closed = false;
    // The Content-Length equals the size of inner, so the head declares all of inner to be its
    // body.
    const std::string received = raw_exchange(
        panel.port(), c.head + "Content-Length: " + std::to_string(inner.size()) + "\r\n\r\n" + inner,
        std::chrono::milliseconds(1500), &closed);
    // Exactly one answer, and the panel closes the connection rather than reading on.
    EXPECT_EQ(1u, count_answers(received)) << received;
    EXPECT_TRUE(closed);
  }

  // A request the gate lets through keeps its connection for the next one.
  bool closed = false;
  // Wrong credentials still pass the gate, so the sign-in handler reads the body and answers. The
  // connection stays open for inner.
  const std::string body = "username=admin&password=wrong";
  const std::string login = "POST /login HTTP/1.1\r\nHost: 127.0.0.1:5000\r\n"
                            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body;
  const std::string received = raw_exchange(panel.port(), login + inner, std::chrono::milliseconds(1500), &closed);
  // Two answers: the refused sign-in and the inner GET, now read as a real second request.
  EXPECT_EQ(2u, count_answers(received)) << received;
  EXPECT_FALSE(closed);
}

TEST(CrossSite, ChangesFromAnotherOriginAreRefusedBeforeAnyHandler) {
  PanelProcess panel;
  ASSERT_TRUE(panel.start()) << panel.standard_error();
  const std::string REFUSED = R"({"error":"Cross-site request refused"})";
  const struct {
    const char* label;
    std::string method;
    const char* origin;  // nullptr: no Origin header
    int status;
    bool still_signed_in;
  } cases[] = {
      {"other site", "POST", "http://elsewhere.example", 403, true},
      {"other port", "POST", "http://127.0.0.1:5001", 403, true},
      {"https on the same host", "POST", "https://elsewhere.example:5000", 403, true},
      {"opaque origin", "POST", "null", 403, true},
      {"same origin", "POST", "http://127.0.0.1:5000", 302, false},
      {"same origin, other letter case", "POST", "HTTP://127.0.0.1:5000", 302, false},
      {"no Origin", "POST", nullptr, 302, false},
      {"GET from another site", "GET", "http://elsewhere.example", 302, false},
  };
  // Each case signs in fresh and then tries to log out; whether the home page still answers 200
  // afterwards shows whether the logout ran.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    HttpSession browser;
    ASSERT_TRUE(browser.sign_in());
    httplib::Headers headers;
    if (c.origin != nullptr) headers.emplace("Origin", c.origin);
    // The cross-site GET row expects the logout to go through: only the POST rows are refused by
    // Origin. Scheme letter case does not matter, and "null" counts as another origin.
    auto answer = c.method == "GET" ? browser.get("/logout", headers)
                                    : browser.post("/logout", "", "application/x-www-form-urlencoded", headers);
    ASSERT_TRUE(answer);
    EXPECT_EQ(c.status, answer->status);
    if (c.status == 403) {
      EXPECT_EQ(REFUSED, answer->body);
    }
    auto home = browser.get("/");
    ASSERT_TRUE(home);
    EXPECT_EQ(c.still_signed_in ? 200 : 302, home->status);
  }

  // A sign-in sent from another site is refused too, so no page can sign a browser in.
  HttpSession browser;
  auto answer = browser.post("/login", "username=admin&password=s3cret%20pass", "application/x-www-form-urlencoded",
                             {{"Origin", "http://elsewhere.example"}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(403, answer->status);
  // The refusal comes before any session is issued, so the answer carries no Set-Cookie header.
  EXPECT_FALSE(answer->has_header("Set-Cookie"));
}

// Gives the text between "script-src 'nonce-" and the next quote, or an empty string when the
// marker is absent.
std::string nonce_in_policy(const std::string& policy) {
  const std::string marker = "script-src 'nonce-";
  const std::size_t start = policy.find(marker);
  if (start == std::string::npos) return "";
  return policy.substr(start + marker.size(), policy.find('\'', start + marker.size()) - start - marker.size());
}

TEST(SecurityHeaders, EveryAnswerForbidsFramingSniffingAndOutsideContent) {
  PanelProcess panel;
  ASSERT_TRUE(panel.start()) << panel.standard_error();
  HttpSession browser;
  // Answers that are not pages must carry this fixed policy, with no nonce.
  const std::string JSON_POLICY = "default-src 'none'; frame-ancestors 'none'";
  const struct {
    const char* label;
    std::function<httplib::Result()> request;
    int status;
    bool page;
  } cases[] = {
      {"login page", [&] { return browser.get("/login"); }, 200, true},
      {"refused sign-in", [&] { return browser.post_form("/login", {{"username", "admin"}}); }, 400, true},
      {"redirect", [&] { return browser.get("/"); }, 302, false},
      {"JSON refusal", [&] { return browser.get("/api/x"); }, 401, false},
      {"not found", [&] { return browser.get("/static/x"); }, 404, false},
      {"server error",
       [&] { return browser.post_form("/login", {{"username", "admin"}, {"password", std::string("a\0b", 3)}}); }, 500,
       false},
  };
  // Every row, redirects and errors included, must carry the framing and sniffing headers and
  // exactly one Content-Security-Policy.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto answer = c.request();
    ASSERT_TRUE(answer);
    EXPECT_EQ(c.status, answer->status);
    EXPECT_EQ("DENY", answer->get_header_value("X-Frame-Options"));
    EXPECT_EQ("nosniff", answer->get_header_value("X-Content-Type-Options"));
    EXPECT_EQ(1u, answer->get_header_value_count("Content-Security-Policy"));
    const std::string policy = answer->get_header_value("Content-Security-Policy");
    if (!c.page) {
      EXPECT_EQ(JSON_POLICY, policy);
      continue;
    }
    const std::string nonce = nonce_in_policy(policy);
    // The nonce must be at least 22 characters. The page body must use the same nonce in a nonce
    // attribute, or its script and style would be blocked.
    EXPECT_GE(nonce.size(), 22u) << policy;
    EXPECT_EQ("default-src 'none'; script-src 'nonce-" + nonce + "'; style-src 'nonce-" + nonce +
                  "'; img-src 'self' data:; connect-src 'self'; form-action 'self'; base-uri 'none'; "
                  "frame-ancestors 'none'",
              policy);
    EXPECT_NE(std::string::npos, answer->body.find("nonce=\"" + nonce + "\"")) << answer->body;
  }
  // Two loads of the same page must get different nonces, so a nonce is drawn for each answer.
  auto first = browser.get("/login");
  auto second = browser.get("/login");
  ASSERT_TRUE(first && second);
  EXPECT_NE(nonce_in_policy(first->get_header_value("Content-Security-Policy")),
            nonce_in_policy(second->get_header_value("Content-Security-Policy")));
}

}  // namespace

// Sign-in through the real libpam: pam_wrapper runs the panel's PAM check against service
// files written into the test's own directory, with pam_matrix as the password database and a
// probe module of our own (tests/pam) that records what the panel's PAM calls and its
// conversation function did.

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/harness/panel_process.h"

namespace {

// Fixed module paths in the multiarch library layout; pam_matrix checks passwords against a file
// and pam_deny fails every call.
constexpr const char* PAM_MATRIX = "/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so";
constexpr const char* PAM_DENY = "/usr/lib/x86_64-linux-gnu/security/pam_deny.so";
constexpr const char* FORM = "application/x-www-form-urlencoded";

// A panel whose service "login" is the probe module alone, logging to "probe.log".
PanelOptions probed_panel() {
  PanelOptions options;
  // The log exists, empty, from the start, so read_file returns "" rather than failing when the
  // probe is never called, as the NUL test expects.
  options.files["probe.log"] = "";
  return options;
}

void use_probe(PanelProcess& panel) {
  // The log= argument points into the panel's own directory, so each test reads only its own probe
  // record.
  const std::string module = std::string(CONVERSATION_PROBE_MODULE) + " log=" + panel.path("probe.log");
  // The probe stands in all four stacks, so each PAM stage the panel runs is logged; every test
  // here calls this before start().
  panel.write_file("pam.d/login", "auth required " + module + "\naccount required " + module + "\n" +
                                      "password required " + module + "\nsession required " + module + "\n");
}

std::string user_shown(HttpSession& browser) {
  auto page = browser.get("/");
  if (!page || page->status != 200) return "(no page)";
  const std::string marker = "id=\"current-user\">";
  const std::size_t start = page->body.find(marker);
  if (start == std::string::npos) return "(no name)";
  // The name ends at the next '<': for id="current-user">admin</span> this gives "admin"; with no
  // '<' left, substr takes the rest of the body.
  const std::size_t end = page->body.find('<', start);
  return page->body.substr(start + marker.size(), end - start - marker.size());
}

TEST(SignIn, RightPasswordOpensTheMainPageWithTheUserName) {
  PanelProcess panel;
  ASSERT_TRUE(panel.start()) << panel.standard_error();
  HttpSession browser;
  auto answer = browser.post_form("/login", {{"username", TEST_USER}, {"password", TEST_PASSWORD}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(302, answer->status);
  EXPECT_EQ("/", answer->get_header_value("Location"));
  const std::string cookie = answer->get_header_value("Set-Cookie");
  EXPECT_TRUE(cookie.starts_with("session=")) << cookie;
  // The attribute tail is compared as one string, so reordering the attributes fails the test.
  EXPECT_TRUE(cookie.ends_with("; HttpOnly; SameSite=Strict; Path=/")) << cookie;
  EXPECT_EQ("admin", user_shown(browser));
}

// Each refusal renders the login page with its message, sets no cookie, and is decided in
// the order: fields present, allow list, PAM.
TEST(SignIn, RefusalsAnswerTheLoginPageWithTheirMessage) {
  // Each case pins its status and message: 401 for a PAM refusal, 400 for missing fields, 403 for
  // the allow list.
  const std::string REQUIRED = "Username and password are required";
  const std::string NOT_ALLOWED = "User is not allowed to use this panel";
  const std::string INVALID = "Invalid username or password";
  const struct {
    const char* label;
    std::map<std::string, std::string> environment;
    std::string body;
    std::string content_type;
    int status;
    std::string message;
  } cases[] = {
      {"wrong password", {}, "username=admin&password=wrong", FORM, 401, INVALID},
      {"unknown user", {}, "username=nobody&password=s3cret%20pass", FORM, 401, INVALID},
      {"password is not trimmed", {}, "username=admin&password=s3cret%20pass%20", FORM, 401, INVALID},
      {"JSON body", {}, R"({"username": "admin", "password": "s3cret pass"})", "application/json", 400, REQUIRED},
      {"user name of blanks", {}, "username=%20%09&password=s3cret%20pass", FORM, 400, REQUIRED},
      {"no password field", {}, "username=admin", FORM, 400, REQUIRED},
      {"empty password", {}, "username=admin&password=", FORM, 400, REQUIRED},
      {"fields only in the query", {}, "", FORM, 400, REQUIRED},
      {"list miss beats wrong password", {{"ALLOWED_USERS", "alice,bob"}}, "username=admin&password=wrong", FORM,
       403, NOT_ALLOWED},
      {"list miss with right password", {{"ALLOWED_USERS", "alice"}}, "username=admin&password=s3cret%20pass", FORM,
       403, NOT_ALLOWED},
      {"letter case differs from the list", {{"ALLOWED_USERS", "Admin"}}, "username=admin&password=s3cret%20pass",
       FORM, 403, NOT_ALLOWED},
      {"empty fields beat the list", {{"ALLOWED_USERS", "alice"}}, "username=admin&password=", FORM, 400, REQUIRED},
      {"empty service name", {{"PAM_SERVICE", ""}}, "username=admin&password=s3cret%20pass", FORM, 401, INVALID},
      {"unknown service", {{"PAM_SERVICE", "no-such-service"}}, "username=admin&password=s3cret%20pass", FORM, 401,
       INVALID},
  };
  // %20 decodes to a space, so a trailing %20 makes the password differ from "s3cret pass", and a
  // user name of %20%09 trims to nothing; a JSON body has no form fields, so it counts as missing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    PanelOptions options;
    // ALLOWED_USERS is compared with letter case and before PAM, so "Admin" refuses "admin" with
    // 403 even with the right password; an empty or unknown PAM_SERVICE ends in the same 401 as a
    // wrong password.
    options.environment = c.environment;
    PanelProcess panel(options);
    ASSERT_TRUE(panel.start()) << panel.standard_error();
    HttpSession browser;
    // An empty body sends the right credentials only in the query string; the expected 400 shows
    // that POST /login reads its fields from the body alone.
    const std::string path = std::string("/login") + (c.body.empty() ? "?username=admin&password=s3cret%20pass" : "");
    auto answer = browser.post(path, c.body, c.content_type);
    ASSERT_TRUE(answer);
    EXPECT_EQ(c.status, answer->status);
    EXPECT_NE(std::string::npos, answer->body.find(c.message)) << answer->body;
    EXPECT_TRUE(answer->get_header_value("Content-Type").starts_with("text/html"));
    EXPECT_FALSE(answer->has_header("Set-Cookie"));
  }
}

TEST(SignIn, UserNameIsTrimmedForTheListPamAndTheSession) {
  PanelOptions options;
  options.environment["ALLOWED_USERS"] = "admin";
  PanelProcess panel(options);
  ASSERT_TRUE(panel.start()) << panel.standard_error();
  HttpSession browser;
  // The leading blank and tab and the trailing no-break space and blank are all trimmed, so the
  // name matches the allow list and the page shows plain "admin".
  ASSERT_TRUE(browser.sign_in(" \tadmin\u00a0 "));
  EXPECT_EQ("admin", user_shown(browser));
}

TEST(SignIn, PasswordOfBlanksReachesPamUnchanged) {
  PanelProcess panel(probed_panel());
  use_probe(panel);
  ASSERT_TRUE(panel.start()) << panel.standard_error();
  HttpSession browser;
  // A password of spaces is not empty, so unlike a user name of blanks it is not turned into a
  // 400; it reaches the probe as three spaces.
  EXPECT_TRUE(browser.sign_in(TEST_USER, "   "));
  const std::string log = panel.read_file("probe.log");
  EXPECT_NE(std::string::npos, log.find("first call: [   /0]")) << log;
}

TEST(SignIn, FailingAccountCheckIsRefused) {
  PanelProcess panel;
  // Authentication succeeds through pam_matrix with the harness's password database, but pam_deny
  // fails the account stage; the panel must refuse with the same generic message as for a wrong
  // password.
  panel.write_file("pam.d/login", std::string("auth required ") + PAM_MATRIX + " passdb=" + panel.pam_passdb() +
                                      "\naccount required " + PAM_DENY + "\n");
  ASSERT_TRUE(panel.start()) << panel.standard_error();
  HttpSession browser;
  auto answer = browser.post_form("/login", {{"username", TEST_USER}, {"password", TEST_PASSWORD}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(401, answer->status);
  EXPECT_NE(std::string::npos, answer->body.find("Invalid username or password"));
}

// A NUL byte cannot reach PAM as sent (PAM would see a shorter text), so the attempt ends in
// the generic server error before any PAM call: the probe module records nothing.
TEST(SignIn, NulByteEndsInServerErrorWithoutCallingPam) {
  const struct {
    const char* label;
    std::string body;
    std::string config;
  } cases[] = {
      {"password", "username=admin&password=s3cret%00pass", ""},
      {"user name", "username=ad%00min&password=s3cret%20pass", ""},
      {"service", "username=admin&password=s3cret%20pass", R"({"pam_service": "login\u0000x"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    PanelOptions options = probed_panel();
    // The service case puts the NUL into the settings file's pam_service as a JSON escape; the
    // other two cases send it as %00 in the form.
    if (!c.config.empty()) options.files["config.json"] = c.config;
    PanelProcess panel(options);
    use_probe(panel);
    ASSERT_TRUE(panel.start()) << panel.standard_error();
    HttpSession browser;
    auto answer = browser.post("/login", c.body, FORM);
    ASSERT_TRUE(answer);
    EXPECT_EQ(500, answer->status);
    EXPECT_EQ(std::string::npos, answer->body.find("NUL")) << "details shown outside debug mode";
    EXPECT_FALSE(answer->has_header("Set-Cookie"));
    // The log is still the empty file from probed_panel, so no PAM stage ran.
    EXPECT_EQ("", panel.read_file("probe.log"));
  }
}

// The probe asks two echo-off prompts and one echo-on prompt in one call, then one echo-off
// prompt in a second call: the password goes to the first prompt of each call only. The
// terminal item comes from DISPLAY, else from the terminal on standard input (`script` gives
// the panel one).
TEST(SignIn, PamSeesTheCallsTheTerminalItemAndTheConversationAnswers) {
  const struct {
    const char* label;
    std::map<std::string, std::string> environment;
    std::vector<std::string> command_prefix;
    std::string terminal;  // a regular expression
  } cases[] = {
      {"no DISPLAY, standard input not a terminal", {}, {}, R"(tty=\(unset\) xdisplay=\(unset\))"},
      {"empty DISPLAY", {{"DISPLAY", ""}}, {}, R"(tty=\(unset\) xdisplay=\(unset\))"},
      {"DISPLAY set", {{"DISPLAY", ":7"}}, {}, "tty=:7 xdisplay=:7"},
      {"DISPLAY set, standard input a terminal", {{"DISPLAY", ":7"}}, {"script", "-qfec"}, "tty=:7 xdisplay=:7"},
      {"no DISPLAY, standard input a terminal", {}, {"script", "-qfec"}, R"(tty=(/dev/pts/[0-9]+) xdisplay=\1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    PanelOptions options = probed_panel();
    options.environment = c.environment;
    // Cases without DISPLAY remove it, so a DISPLAY inherited from the test runner cannot set the
    // terminal item.
    if (!c.environment.count("DISPLAY")) options.unset_environment.push_back("DISPLAY");
    // With the prefix the panel runs under script -qfec, which gives it a pseudo-terminal on
    // standard input; the last case's backreference then requires tty and xdisplay to name the
    // same /dev/pts path.
    options.command_prefix = c.command_prefix;
    PanelProcess panel(options);
    use_probe(panel);
    ASSERT_TRUE(panel.start()) << panel.standard_error();
    HttpSession browser;
    EXPECT_TRUE(browser.sign_in());
    const std::string log = panel.read_file("probe.log");
    // The first line keeps its newline; in a log with no newline, find gives npos, npos + 1 wraps
    // to 0, first_line is empty and the match fails.
    const std::string first_line = log.substr(0, log.find('\n') + 1);
    EXPECT_TRUE(std::regex_match(first_line, std::regex("authenticate flags=0 user=admin " + c.terminal + "\n")))
        << first_line;
    // After the first line the log must match exactly: the three-prompt call gets the password on
    // its first prompt and nulls for the rest, then the account and setcred stages follow with the
    // flags shown.
    EXPECT_EQ(
        "first call status=0\n"
        "first call: [s3cret pass/0] [(null)/0] [(null)/0]\n"
        "second call status=0\n"
        "second call: [s3cret pass/0]\n"
        "account flags=0\n"
        "setcred flags=8\n",  // PAM_REINITIALIZE_CRED
        log.substr(first_line.size()));
  }
}

TEST(SignIn, SignedInBrowserIsSentHomeFromTheLoginPage) {
  PanelProcess panel;
  ASSERT_TRUE(panel.start()) << panel.standard_error();
  HttpSession browser;
  auto before = browser.get("/login");
  ASSERT_TRUE(before);
  EXPECT_EQ(200, before->status);
  EXPECT_EQ(std::string::npos, before->body.find("class=\"error\""));
  ASSERT_TRUE(browser.sign_in());
  auto after = browser.get("/login");
  ASSERT_TRUE(after);
  EXPECT_EQ(302, after->status);
  EXPECT_EQ("/", after->get_header_value("Location"));
  // A signed-in visit gets a redirect with an empty body rather than the form.
  EXPECT_EQ("", after->body);
}

TEST(SignIn, FailedAttemptKeepsTheSessionAndSuccessReplacesIt) {
  PanelOptions options;
  // A password file of the test's own adds a second user, operator, beside admin; each line holds
  // a name, a password and the service login.
  options.files["passdb"] = "admin:s3cret pass:login\noperator:other pass:login\n";
  PanelProcess panel(options);
  ASSERT_TRUE(panel.start()) << panel.standard_error();
  HttpSession browser;
  ASSERT_TRUE(browser.sign_in());
  const std::string first_cookie = browser.cookies().at("session");

  // A wrong password (401) and an empty one (400) for another user must leave the admin session in
  // place.
  for (const auto& password : {std::string("wrong"), std::string("")}) {
    auto failed = browser.post_form("/login", {{"username", "operator"}, {"password", password}});
    ASSERT_TRUE(failed);
    EXPECT_NE(302, failed->status);
    EXPECT_FALSE(failed->has_header("Set-Cookie"));
    EXPECT_EQ("admin", user_shown(browser));
  }
  ASSERT_TRUE(browser.sign_in("operator", "other pass"));
  // Signing in over an existing session issues a cookie value different from the first.
  EXPECT_NE(first_cookie, browser.cookies().at("session"));
  EXPECT_EQ("operator", user_shown(browser));
}

TEST(SignOut, GetAndPostBothEndTheSession) {
  PanelProcess panel;
  ASSERT_TRUE(panel.start()) << panel.standard_error();
  // A std::string copy of each literal lets method == "GET" compare text rather than pointers.
  for (const std::string method : {"GET", "POST"}) {
    SCOPED_TRACE(method);
    HttpSession browser;
    ASSERT_TRUE(browser.sign_in());
    auto answer = method == "GET" ? browser.get("/logout") : browser.post("/logout", "", FORM);
    ASSERT_TRUE(answer);
    EXPECT_EQ(302, answer->status);
    EXPECT_EQ("/login", answer->get_header_value("Location"));
    // The reply clears the cookie with an empty value and the client drops it, so the next home
    // request carries no session and is redirected.
    EXPECT_TRUE(answer->get_header_value("Set-Cookie").starts_with("session=;"));
    EXPECT_EQ(0u, browser.cookies().count("session"));
    auto home = browser.get("/");
    ASSERT_TRUE(home);
    EXPECT_EQ(302, home->status);
  }
}

}  // namespace

// Faults the real iptables cannot be made to show, injected with fake tools on the panel's
// PATH: a missing program, a run that never ends, output that is not UTF-8, and refusals whose
// standard error the panel must pass on as the tool wrote it.

#include <signal.h>

#include <cerrno>
#include <cstdlib>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/files.h"
#include "tests/harness/panel_process.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// A panel whose `iptables` is the given script, signed in.
class FakeToolPanel {
 public:
  explicit FakeToolPanel(const std::string& iptables_script) : tools_(make_temporary_directory()) {
    write_fake_tool(tools_, "iptables", iptables_script);
    PanelOptions options;
    options.path_prefix = tools_;
    panel_ = std::make_unique<PanelProcess>(options);
  }
  ~FakeToolPanel() { std::system(("rm -rf '" + tools_ + "'").c_str()); }

  bool start() { return panel_->start() && session_.sign_in(); }
  HttpSession& session() { return session_; }
  const std::string& tools() const { return tools_; }

 private:
  std::string tools_;
  std::unique_ptr<PanelProcess> panel_;
  HttpSession session_;
};

void expect_json_error(const httplib::Result& result, const std::string& words) {
  ASSERT_TRUE(result);
  EXPECT_EQ(500, result->status);
  ASSERT_EQ("application/json", result->get_header_value("Content-Type")) << result->body;
  const std::string error = json::parse(result->body)["error"];
  EXPECT_NE(std::string::npos, error.find(words)) << error;
}

// /meta has no failure answer of its own: the HTTP layer's generic error page answers.
void expect_generic_server_error(const httplib::Result& result) {
  ASSERT_TRUE(result);
  EXPECT_EQ(500, result->status);
  EXPECT_EQ(0u, result->get_header_value("Content-Type").find("text/html")) << result->body;
}

TEST(FirewallFaults, MissingIptables) {
  // A PATH that holds hostname but no iptables.
  const std::string tools = make_temporary_directory();
  ASSERT_EQ(0, ::symlink("/usr/bin/hostname", (tools + "/hostname").c_str()));
  PanelOptions options;
  options.environment["PATH"] = tools;
  PanelProcess panel(options);
  ASSERT_TRUE(panel.start()) << panel.standard_error();
  HttpSession session;
  ASSERT_TRUE(session.sign_in());

  expect_generic_server_error(session.get("/meta"));
  expect_json_error(session.get("/rules"), "iptables");
  expect_json_error(session.post_form("/chain/add", {{"chain", "web"}}), "iptables");
  expect_json_error(session.post_form("/chain/delete", {{"chain", "web"}}), "iptables");
  expect_json_error(session.post_form("/flush", {{"chain", "INPUT"}}), "iptables");
  std::system(("rm -rf '" + tools + "'").c_str());
}

TEST(FirewallFaults, ARunThatNeverEndsIsKilledAfterTenSeconds) {
  FakeToolPanel panel("#!/bin/sh\necho $$ > \"$(dirname \"$0\")/pid\"\nexec sleep 60\n");
  ASSERT_TRUE(panel.start());
  const auto start = Clock::now();
  auto result = panel.session().get("/rules");
  const auto elapsed = Clock::now() - start;
  expect_json_error(result, "10 seconds");
  EXPECT_GE(elapsed, std::chrono::seconds(10));
  EXPECT_LT(elapsed, std::chrono::milliseconds(11500));
  auto pid_text = read_whole_file(panel.tools() + "/pid");
  ASSERT_TRUE(pid_text.ok());
  const pid_t child = std::atoi(pid_text.value().c_str());
  ASSERT_GT(child, 0);
  EXPECT_TRUE(::kill(child, 0) != 0 && errno == ESRCH) << "the tool was neither killed nor reaped";
}

TEST(FirewallFaults, OutputThatIsNotUtf8) {
  FakeToolPanel panel("#!/bin/sh\nprintf -- '-P INPUT ACCEPT\\n-N caf\\351\\n'\n");
  ASSERT_TRUE(panel.start());
  expect_generic_server_error(panel.session().get("/meta"));
  expect_json_error(panel.session().get("/rules"), "UTF-8");
  expect_json_error(panel.session().post_form("/flush", {{"chain", "INPUT"}}), "UTF-8");
}

TEST(FirewallFaults, RefusalsPassOnStandardErrorAsWritten) {
  // Lists one user chain; refuses -N, -F and -X with texts that end in line feeds.
  FakeToolPanel panel(
      "#!/bin/sh\n"
      "case \"$1\" in\n"
      "  -S) printf -- '-N web\\n' ;;\n"
      "  -N) printf 'cannot create \"%s\"\\n' \"$2\" >&2; exit 1 ;;\n"
      "  -F) [ \"$2\" = web ] && exit 0; printf 'line one\\r\\nline two\\r\\n\\n' >&2; exit 4 ;;\n"
      "  -X) printf ' busy \\n' >&2; exit 1 ;;\n"
      "esac\n");
  ASSERT_TRUE(panel.start());
  const struct {
    const char* path;
    const char* chain;
    const char* error;
  } cases[] = {
      {"/chain/add", "fresh", "cannot create \"fresh\"\n"},
      {"/flush", "INPUT", "line one\nline two\n\n"},
      {"/chain/delete", "web", " busy \n"},
  };
  for (const auto& c : cases) {
    auto result = panel.session().post_form(c.path, {{"chain", c.chain}});
    ASSERT_TRUE(result) << c.path;
    EXPECT_EQ(500, result->status) << c.path;
    EXPECT_EQ(json({{"error", c.error}}).dump(), result->body) << c.path;
  }
}

}  // namespace

// Rule preview, application and deletion against the real iptables of the test's own network
// namespace; fake tools only where the real one cannot show the fault.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/files.h"
#include "firewall/command_runner.h"
#include "tests/harness/panel_process.h"

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;
using Lines = std::vector<std::string>;

// Address objects the tool refuses in part: fe80::1 passes the panel's tests but not iptables.
const char* MIXED_OBJECTS = R"({
  "source_objects": {"MIXED": ["10.0.0.1", "fe80::1", "10.0.0.3"], "ADMIN_PC": ["10.155.155.2"]},
  "service_objects": {"SSH": [{"protocol": "tcp", "destination_port": "22"}], "ALL": [{"protocol": "all"}]},
  "chain_objects": {}
})";

// The rule lines of a chain as `iptables -S` shows them.
Lines rules_of(const std::string& chain) {
  Lines rules;
  // Keeps only lines beginning "-A ", so policy and chain lines are left out and a chain with no
  // rules gives an empty vector; a last line without a newline is still taken.
  const std::string listing = run_tool({"iptables", "-S", chain});
  std::size_t start = 0;
  while (start < listing.size()) {
    std::size_t end = listing.find('\n', start);
    if (end == std::string::npos) end = listing.size();
    const std::string line = listing.substr(start, end - start);
    if (line.starts_with("-A ")) rules.push_back(line);
    start = end + 1;
  }
  return rules;
}

// What the tool writes to standard error for a command that it refuses.
std::string tool_refusal(const CommandVector& command) {
  // Runs the refused command directly to get the exact standard error, so tests compare the
  // panel's answer with the tool's own wording instead of a fixed text; an empty string comes back
  // when the command could not be run.
  const auto result = run_cmd(command);
  EXPECT_TRUE(result.ok());
  if (!result.ok()) return "";
  EXPECT_NE(0, result.value().exit_status) << command_text(command);
  return result.value().standard_error;
}

class RuleRoutesTest : public ::testing::Test {
 protected:
  // Starts the panel with the given store (the defaults when empty) and signs in.
  void start(const std::string& objects = "", const std::string& path_prefix = "") {
    PanelOptions options;
    if (!objects.empty()) options.files["objects.json"] = objects;
    options.path_prefix = path_prefix;
    panel_ = std::make_unique<PanelProcess>(options);
    ASSERT_TRUE(panel_->start()) << panel_->standard_error();
    session_ = std::make_unique<HttpSession>();
    ASSERT_TRUE(session_->sign_in());
  }

  // Status and raw body of a form POST.
  std::pair<int, std::string> post(const std::string& path, const Fields& fields) {
    const auto result = session_->post_form(path, fields);
    // Status 0 marks a request with no answer, so comparisons with expected pairs fail visibly.
    if (!result) return {0, "no answer"};
    return {result->status, result->body};
  }

  std::unique_ptr<PanelProcess> panel_;
  std::unique_ptr<HttpSession> session_;
};

const Fields ADMIN_SSH = {{"source_mode", "object"}, {"source_value", "ADMIN_PC"}, {"service_value", "SSH"}};

TEST_F(RuleRoutesTest, PreviewShowsTheCommandsAndChangesNothing) {
  start();
  const Lines before = rules_of("INPUT");
  // The DNS object gives two commands, udp first and then tcp; preview only returns them, as the
  // unchanged INPUT listing checks.
  EXPECT_EQ(std::make_pair(200, std::string(R"({"commands":["iptables -A INPUT -p udp -s 10.155.155.0/24 --dport 53 -j ACCEPT",)"
                                            R"("iptables -A INPUT -p tcp -s 10.155.155.0/24 --dport 53 -j ACCEPT"]})")),
            post("/preview", {{"source_mode", "object"}, {"source_value", "LOCAL_LAN_10_155_155"},
                              {"service_value", "DNS"}}));
  EXPECT_EQ(std::make_pair(400, std::string(R"({"error":"Unknown service object"})")), post("/preview", {}));
  // An empty chain field is refused before the service is looked up, although with no fields at
  // all the service is what the answer names.
  EXPECT_EQ(std::make_pair(400, std::string(R"({"error":"Invalid chain"})")),
            post("/preview", {{"chain", ""}, {"service_value", "SSH"}}));
  EXPECT_EQ(before, rules_of("INPUT"));
}

TEST_F(RuleRoutesTest, AddAppendsTheRulesAndTheSameRequestTwiceAppendsTwice) {
  start();
  const std::string answer =
      R"({"created":["iptables -A INPUT -p tcp -s 10.155.155.2 --dport 22 -j ACCEPT"],)"
      R"("message":"1 rule(s) added successfully"})";
  EXPECT_EQ(std::make_pair(200, answer), post("/add", ADMIN_SSH));
  // Nothing checks for an existing rule: the same request appends the same rule twice; the listing
  // shows /32 and "-m tcp", which the command text does not.
  EXPECT_EQ(std::make_pair(200, answer), post("/add", ADMIN_SSH));
  const std::string rule = "-A INPUT -s 10.155.155.2/32 -p tcp -m tcp --dport 22 -j ACCEPT";
  EXPECT_EQ((Lines{rule, rule}), rules_of("INPUT"));
}

TEST_F(RuleRoutesTest, AddUsesAUserChainCreatedOutsideThePanel) {
  start();
  // The chain is created only in iptables; the panel accepts it as a jump target.
  run_tool({"iptables", "-N", "WEB_IN"});
  const auto [status, body] = post("/add", {{"chain", "INPUT"}, {"action", "WEB_IN"}, {"service_value", "HTTP"}});
  EXPECT_EQ(200, status) << body;
  EXPECT_EQ(Lines{"-A INPUT -p tcp -m tcp --dport 80 -j WEB_IN"}, rules_of("INPUT"));
}

TEST_F(RuleRoutesTest, AddRefusedByCompositionRunsNothing) {
  start();
  // A comma list is refused as one manual source, and since composing fails no command runs, so
  // INPUT stays empty.
  EXPECT_EQ(std::make_pair(400, std::string(R"({"error":"Invalid source IP/CIDR: 10.0.0.1,10.0.0.2"})")),
            post("/add", {{"source_mode", "manual"}, {"source_manual", "10.0.0.1,10.0.0.2"}, {"service_value", "SSH"}}));
  EXPECT_EQ(Lines{}, rules_of("INPUT"));
}

TEST_F(RuleRoutesTest, AddGoesOnPastACommandTheToolRefuses) {
  start(MIXED_OBJECTS);
  const std::string refused = "iptables -A INPUT -d fe80::1 -j ACCEPT";
  nlohmann::json expected = {
      {"error", "Some rules failed"},
      {"created", {"iptables -A INPUT -d 10.0.0.1 -j ACCEPT", "iptables -A INPUT -d 10.0.0.3 -j ACCEPT"}},
      {"errors", {{{"command", refused}, {"error", tool_refusal({"iptables", "-A", "INPUT", "-d", "fe80::1", "-j", "ACCEPT"})}}}},
  };
  EXPECT_EQ(std::make_pair(500, expected.dump()),
            post("/add", {{"destination_mode", "object"}, {"destination_value", "MIXED"}, {"service_value", "ALL"}}));
  EXPECT_EQ((Lines{"-A INPUT -d 10.0.0.1/32 -j ACCEPT", "-A INPUT -d 10.0.0.3/32 -j ACCEPT"}), rules_of("INPUT"));
}

TEST_F(RuleRoutesTest, AddWhereEveryCommandIsRefused) {
  start(MIXED_OBJECTS);
  const auto [status, body] = post("/add", {{"destination_mode", "manual"}, {"destination_manual", "fe80::1"},
                                            {"service_value", "ALL"}});
  EXPECT_EQ(500, status);
  const nlohmann::json answer = nlohmann::json::parse(body);
  EXPECT_EQ("Some rules failed", answer["error"]);
  // With every command refused, "created" is present as an empty array rather than missing.
  EXPECT_EQ(nlohmann::json::array(), answer["created"]);
  EXPECT_EQ(1u, answer["errors"].size());
}

TEST_F(RuleRoutesTest, DeleteRemovesTheRuleAtTheNumberAsTyped) {
  start();
  for (int octet = 1; octet <= 8; ++octet) {
    run_tool({"iptables", "-A", "INPUT", "-s", "10.0.0." + std::to_string(octet), "-j", "ACCEPT"});
  }
  const std::string deleted = R"({"message":"Rule deleted successfully"})";
  EXPECT_EQ(std::make_pair(200, deleted), post("/delete", {{"chain", "INPUT"}, {"rule_id", "2"}}));
  EXPECT_EQ(std::make_pair(200, deleted), post("/delete", {{"chain", " INPUT "}, {"rule_id", "007"}}));
  EXPECT_EQ((Lines{"-A INPUT -s 10.0.0.1/32 -j ACCEPT", "-A INPUT -s 10.0.0.3/32 -j ACCEPT",
                   "-A INPUT -s 10.0.0.4/32 -j ACCEPT", "-A INPUT -s 10.0.0.5/32 -j ACCEPT",
                   "-A INPUT -s 10.0.0.6/32 -j ACCEPT", "-A INPUT -s 10.0.0.7/32 -j ACCEPT"}),
            rules_of("INPUT"));

  // With six rules left, 7 is past the end and 0 below the first; both reach iptables and its
  // refusal comes back as a 500 with its own text, and no rule is lost.
  for (const char* number : {"7", "0"}) {
    const nlohmann::json refusal = {{"error", tool_refusal({"iptables", "-D", "INPUT", number})}};
    EXPECT_EQ(std::make_pair(500, refusal.dump()), post("/delete", {{"chain", "INPUT"}, {"rule_id", number}}));
  }
  EXPECT_EQ(6u, rules_of("INPUT").size());
}

TEST_F(RuleRoutesTest, DeleteRefusesABadChainBeforeABadNumber) {
  start();
  run_tool({"iptables", "-A", "INPUT", "-j", "ACCEPT"});
  const struct {
    Fields fields;
    const char* error;
  } cases[] = {
      {{}, "Invalid chain"},
      {{{"chain", ""}, {"rule_id", "x"}}, "Invalid chain"},
      {{{"chain", "NO_SUCH"}, {"rule_id", "1"}}, "Invalid chain"},
      {{{"chain", "my chain"}, {"rule_id", "1"}}, "Invalid chain"},
      {{{"chain", "INPUT"}}, "Invalid rule ID"},
      {{{"chain", "INPUT"}, {"rule_id", ""}}, "Invalid rule ID"},
      {{{"chain", "INPUT"}, {"rule_id", "one"}}, "Invalid rule ID"},
      {{{"chain", "INPUT"}, {"rule_id", "-1"}}, "Invalid rule ID"},
      {{{"chain", "INPUT"}, {"rule_id", "1.5"}}, "Invalid rule ID"},
      {{{"chain", "INPUT"}, {"rule_id", "+1"}}, "Invalid rule ID"},
      {{{"chain", "INPUT"}, {"rule_id", "\xd9\xa1"}}, "Invalid rule ID"},  // Arabic-Indic digit one
  };
  for (const auto& c : cases) {
    const nlohmann::json error = {{"error", c.error}};
    EXPECT_EQ(std::make_pair(400, error.dump()), post("/delete", c.fields)) << c.error;
  }
  EXPECT_EQ(1u, rules_of("INPUT").size());
}

// An iptables that logs every call and writes bytes that are not UTF-8 when it appends 10.0.0.2.
const char* GARBLING_TOOL = R"(#!/bin/sh
echo "$*" >> "$(dirname "$0")/calls"
case "$*" in
  *10.0.0.2*) printf 'bad \377 bytes' >&2; exit 1 ;;
esac
exit 0
)";

TEST_F(RuleRoutesTest, AnOutputThatDoesNotDecodeStopsTheAddWith400) {
  const std::string tools = make_temporary_directory();
  write_fake_tool(tools, "iptables", GARBLING_TOOL);
  start(R"({"source_objects": {"THREE": ["10.0.0.1", "10.0.0.2", "10.0.0.3"]}})", tools);
  const auto [status, body] = post("/add", {{"source_mode", "object"}, {"source_value", "THREE"},
                                            {"service_mode", "manual"}, {"protocol", "all"}});
  EXPECT_EQ(400, status);
  const nlohmann::json answer = nlohmann::json::parse(body);
  EXPECT_EQ(1u, answer.size()) << body;
  EXPECT_TRUE(answer.contains("error")) << body;
  const auto calls = read_whole_file(tools + "/calls");
  ASSERT_TRUE(calls.ok());
  EXPECT_NE(std::string::npos, calls.value().find("10.0.0.2"));
  EXPECT_EQ(std::string::npos, calls.value().find("10.0.0.3")) << "no command runs after the failure";
}

TEST_F(RuleRoutesTest, TheKindOfFailureDecidesTheStatus) {
  const std::string tools = make_temporary_directory();
  // A listing that does not decode: /preview and /add answer 400, /delete 500.
  write_fake_tool(tools, "iptables", "#!/bin/sh\nprintf '\\377'\n");
  start("", tools);
  const Fields request = {{"service_value", "SSH"}};
  EXPECT_EQ(400, post("/preview", request).first);
  EXPECT_EQ(400, post("/add", request).first);
  EXPECT_EQ(500, post("/delete", {{"chain", "INPUT"}, {"rule_id", "1"}}).first);

  // A store file that is JSON but not an object: 500; not JSON at all: 400.
  write_fake_tool(tools, "iptables", "#!/bin/sh\nexit 0\n");
  panel_->write_file("objects.json", "[]");
  EXPECT_EQ(500, post("/preview", request).first);
  panel_->write_file("objects.json", "{not json");
  EXPECT_EQ(400, post("/add", request).first);
}

TEST_F(RuleRoutesTest, AListingThatFailsLeavesOnlyTheBuiltInChains) {
  const std::string tools = make_temporary_directory();
  // The listing names WEB_IN but exits 1, so WEB_IN is not taken as a target, while a built-in
  // chain such as OUTPUT is still accepted as a jump target.
  write_fake_tool(tools, "iptables", "#!/bin/sh\necho '-N WEB_IN'\nexit 1\n");
  start("", tools);
  EXPECT_EQ(std::make_pair(400, std::string(R"({"error":"Invalid action/target"})")),
            post("/preview", {{"action", "WEB_IN"}, {"service_value", "SSH"}}));
  EXPECT_EQ(std::make_pair(200, std::string(R"({"commands":["iptables -A FORWARD -p tcp --dport 22 -j OUTPUT"]})")),
            post("/preview", {{"chain", "FORWARD"}, {"action", "OUTPUT"}, {"service_value", "SSH"}}));
}

TEST_F(RuleRoutesTest, AToolThatCannotStartAnswers500) {
  PanelOptions options;
  options.environment["PATH"] = make_temporary_directory();  // no iptables there
  panel_ = std::make_unique<PanelProcess>(options);
  ASSERT_TRUE(panel_->start()) << panel_->standard_error();
  session_ = std::make_unique<HttpSession>();
  ASSERT_TRUE(session_->sign_in());
  const Fields request = {{"service_value", "SSH"}};
  // A tool that cannot be started gives 500 on all three routes, whereas output that does not
  // decode gives 400 on preview and add.
  EXPECT_EQ(500, post("/preview", request).first);
  EXPECT_EQ(500, post("/add", request).first);
  EXPECT_EQ(500, post("/delete", {{"chain", "INPUT"}, {"rule_id", "1"}}).first);
}

}  // namespace

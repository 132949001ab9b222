// The reading endpoints against the real iptables of the test's own network namespace: chains
// and rules made outside the panel, and what a panel without the rights to read them answers.

#include <sys/stat.h>

#include <algorithm>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/text.h"
#include "tests/harness/panel_process.h"

namespace {

using nlohmann::json;

void iptables(const std::vector<std::string>& arguments) {
  std::vector<std::string> command = {"iptables"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  run_tool(command);
}

// If no answer arrives, null is returned after the failed expectation. json::parse throws on a
// body that is not JSON, which also fails the test.
json body_of(const httplib::Result& result) {
  EXPECT_TRUE(result);
  if (!result) return json();
  EXPECT_EQ("application/json", result->get_header_value("Content-Type"));
  return json::parse(result->body);
}

TEST(FirewallListing, ChainsAndRulesMadeOutsideThePanel) {
  iptables({"-N", "web"});
  iptables({"-N", "SSH_RULES"});
  iptables({"-N", "input"});
  iptables({"-A", "FORWARD", "-j", "SSH_RULES"});  // no packet is forwarded: counters stay 0
  iptables({"-A", "SSH_RULES", "-p", "tcp", "--dport", "22", "-j", "ACCEPT"});
  iptables({"-A", "SSH_RULES", "-p", "udp", "--sport", "67", "--dport", "68", "-j", "ACCEPT"});
  iptables({"-A", "web", "-s", "10.1.2.0/24", "-p", "tcp", "--dport", "1024:65535", "-j", "DROP"});
  iptables({"-A", "web", "-p", "tcp", "--sport", "1000:2000", "-j", "ACCEPT"});
  iptables({"-A", "web", "-p", "tcp", "-m", "multiport", "--dports", "80,443", "-j", "ACCEPT"});
  iptables({"-A", "web", "-p", "udp", "--dport", "53", "-m", "comment", "--comment", "caf\xc3\xa9 \"dns\"", "-j", "ACCEPT"});
  iptables({"-A", "web", "-s", "10.9.9.9"});  // no target: one field short, so not listed

  // The panel starts only after the rules exist, so everything it lists was made outside it.
  PanelProcess panel;
  ASSERT_TRUE(panel.start()) << panel.standard_error();
  HttpSession session;
  ASSERT_TRUE(session.sign_in());
  // Chains are expected in byte order: built-ins first, and upper case before lower case, so
  // SSH_RULES comes before input and web.
  const json chains = {"FORWARD", "INPUT", "OUTPUT", "SSH_RULES", "input", "web"};

  auto meta = session.get("/meta");
  ASSERT_TRUE(meta);
  EXPECT_EQ(200, meta->status);
  const json meta_body = body_of(meta);
  EXPECT_EQ(chains, meta_body["chains"]);
  const json& ips = meta_body["ips"];
  ASSERT_TRUE(ips.is_array());
  EXPECT_NE(ips.end(), std::find(ips.begin(), ips.end(), "127.0.0.1"));
  EXPECT_TRUE(std::is_sorted(ips.begin(), ips.end()));
  // No address contains a colon, so only IPv4 addresses are listed.
  for (const json& ip : ips) EXPECT_EQ(std::string::npos, ip.get<std::string>().find(':')) << ip;

  auto rules = session.get("/rules");
  ASSERT_TRUE(rules);
  EXPECT_EQ(200, rules->status);
  const json body = body_of(rules);
  // Re-dumping the parsed body with sorted keys, no blanks and escaping must reproduce the raw
  // bytes, which fixes the panel's serialization exactly.
  EXPECT_EQ(body.dump(-1, ' ', true), rules->body) << "members sorted, no blanks, non-ASCII escaped";
  EXPECT_EQ(chains, body["chains"]);
  const json& by_chain = body["rules_by_chain"];
  // Chains without rules still appear, with empty arrays.
  for (const char* empty : {"INPUT", "OUTPUT", "input"}) EXPECT_EQ(json::array(), by_chain[empty]) << empty;

  // Member by member: id, pkts, bytes, target, protocol, opt, in, out, source, destination,
  // source_port, destination_port, extra (the tool prints the protocol as a number).
  const struct {
    const char* chain;
    std::vector<std::string> members;
  } expected[] = {
      {"FORWARD", {"1", "0", "0", "SSH_RULES", "0", "--", "*", "*", "0.0.0.0/0", "0.0.0.0/0", "", "", ""}},
      {"SSH_RULES", {"1", "0", "0", "ACCEPT", "6", "--", "*", "*", "0.0.0.0/0", "0.0.0.0/0", "", "22", "tcp dpt:22"}},
      {"SSH_RULES",
       {"2", "0", "0", "ACCEPT", "17", "--", "*", "*", "0.0.0.0/0", "0.0.0.0/0", "67", "68", "udp spt:67 dpt:68"}},
      {"web",
       {"1", "0", "0", "DROP", "6", "--", "*", "*", "10.1.2.0/24", "0.0.0.0/0", "", "1024:65535",
        "tcp dpts:1024:65535"}},
      {"web",
       {"2", "0", "0", "ACCEPT", "6", "--", "*", "*", "0.0.0.0/0", "0.0.0.0/0", "1000:2000", "", "tcp spts:1000:2000"}},
      {"web",
       {"3", "0", "0", "ACCEPT", "6", "--", "*", "*", "0.0.0.0/0", "0.0.0.0/0", "", "", "multiport dports 80,443"}},
      {"web",
       {"4", "0", "0", "ACCEPT", "17", "--", "*", "*", "0.0.0.0/0", "0.0.0.0/0", "", "53",
        "udp dpt:53 /* caf\xc3\xa9 \"dns\" */"}},
  };
  // The thirteen names match the order of `members`. Each record has fifteen members: these plus
  // chain and raw.
  const char* names[] = {"id",     "pkts",        "bytes",       "target",           "protocol", "opt", "in",
                         "out",    "source",      "destination", "source_port", "destination_port", "extra"};
  // Counts the records checked per chain, giving the index of the next expected record in that
  // chain's list.
  std::map<std::string, std::size_t> seen;
  for (const auto& e : expected) {
    const json& list = by_chain[e.chain];
    const std::size_t index = seen[e.chain]++;
    ASSERT_LT(index, list.size()) << e.chain;
    const json& record = list[index];
    EXPECT_EQ(15u, record.size()) << record;
    EXPECT_EQ(e.chain, record["chain"]);
    for (std::size_t i = 0; i < e.members.size(); ++i) EXPECT_EQ(e.members[i], record[names[i]]) << names[i] << record;
    // raw is the row as printed, only trimmed: its fields are the record's, in order.
    const std::string raw = record["raw"];
    EXPECT_EQ(trim(raw), raw);
    // raw's words are the ten column values from id to destination, followed by the words of
    // extra. The ports are not separate columns: they are read from extra, as "tcp dpt:22" gives
    // destination_port 22.
    std::vector<std::string_view> fields(e.members.begin(), e.members.begin() + 10);
    for (std::string_view word : split_at_white_space(e.members[12])) fields.push_back(word);
    EXPECT_EQ(fields, split_at_white_space(raw)) << raw;
  }
  // Each chain's list must hold exactly the expected records. This is what shows the target-less
  // rule in web is left out: web has four records, not five.
  for (const auto& [chain, count] : seen) EXPECT_EQ(count, by_chain[chain].size()) << chain;
}

// setpriv runs the panel as user and group 65534 with no extra groups. As that user, iptables
// cannot read the table.
TEST(FirewallListing, WithoutTheRightsToReadOnlyTheBuiltInChainsAndNoRules) {
  iptables({"-N", "hidden"});
  iptables({"-A", "INPUT", "-j", "hidden"});
  PanelOptions options;
  options.command_prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  PanelProcess panel(options);
  ASSERT_EQ(0, ::chmod(panel.directory().c_str(), 0777));  // nobody writes the settings and the store
  ASSERT_TRUE(panel.start()) << panel.standard_error();
  HttpSession session;
  ASSERT_TRUE(session.sign_in());
  const json builtin = {"FORWARD", "INPUT", "OUTPUT"};

  auto meta = session.get("/meta");
  ASSERT_TRUE(meta);
  EXPECT_EQ(200, meta->status);
  EXPECT_EQ(builtin, body_of(meta)["chains"]);

  auto rules = session.get("/rules");
  ASSERT_TRUE(rules);
  EXPECT_EQ(200, rules->status);
  // A listing the panel cannot read is answered as the built-in chains with empty rule lists, with
  // status 200 rather than an error.
  EXPECT_EQ(json({{"chains", builtin},
                  {"rules_by_chain", {{"FORWARD", json::array()}, {"INPUT", json::array()}, {"OUTPUT", json::array()}}}}),
            body_of(rules));

  // The chain list is then the built-in chains only, and changes meet the tool's refusal.
  const struct {
    const char* path;
    const char* chain;
    int status;
    const char* error;  // nullptr: the tool's own standard error
  } cases[] = {
      {"/chain/delete", "hidden", 400, "Chain does not exist"},
      {"/flush", "hidden", 400, "Invalid chain"},
      {"/flush", "INPUT", 500, nullptr},
      {"/chain/add", "fresh", 500, nullptr},
  };
  for (const auto& c : cases) {
    auto result = session.post_form(c.path, {{"chain", c.chain}});
    ASSERT_TRUE(result) << c.path;
    EXPECT_EQ(c.status, result->status) << c.path << " " << c.chain;
    const std::string error = body_of(result)["error"];
    if (c.error) {
      EXPECT_EQ(c.error, error);
    } else {
      EXPECT_NE(std::string::npos, error.find("iptables")) << error;
      // The tool's text arrives unchanged, including its closing line feed.
      EXPECT_TRUE(error.ends_with("\n")) << error;
    }
  }
  // Read with the test's own rights, the table shows nothing was changed by the unprivileged
  // panel.
  EXPECT_EQ("-P INPUT ACCEPT\n-P FORWARD ACCEPT\n-P OUTPUT ACCEPT\n-N hidden\n-A INPUT -j hidden\n",
            run_tool({"iptables", "-S"}));
}

}  // namespace

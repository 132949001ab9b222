/*
 * Tests port finding, row and table parsing, and the JSON writer for rule listings on fixed texts,
 * so no iptables runs. The JSON test compares the hand-written object with what send_json makes
 * from an nlohmann::json document with the same members. The two writers must therefore agree on
 * member order, escaping and spacing.
 */
#include "firewall/rule_listing.h"

#include <gtest/gtest.h>

#include "web/http_io.h"

namespace {

TEST(FindPorts, SinglePortsWinOverRangesAndMultiportGivesNone) {
  const struct {
    const char* extra;
    const char* source_port;
    const char* destination_port;
  } cases[] = {
      {"", "", ""},
      {"tcp dpt:22", "", "22"},
      {"udp spt:67 dpt:68", "67", "68"},
      {"tcp dpts:1024:65535", "", "1024:65535"},
      {"tcp spts:1000:2000", "1000:2000", ""},
      {"multiport dports 80,443", "", ""},
      {"multiport sports 1:9,20", "", ""},
      // The single form counts wherever it stands, even after a range.
      {"tcp dpts:1:9 dpt:80", "", "80"},
      {"tcp spts:5:6 spt:7 dpts:8:9", "7", "8:9"},
      // The first occurrence that is followed by a value counts.
      {"dpt: dpt:x dpt:443 dpt:8080", "", "443"},
      {"dpts:: dpts:a", "", ":"},
      {"tcp dpt:22abc", "", "22"},
      {"ctstate NEW,ESTABLISHED", "", ""},
      {"tcp dpt:\xd9\xa3", "", ""},  // only ASCII digits count
  };
  // Ranges are kept as printed, colon included. "dpts:: dpts:a" gives ":" because a colon alone is
  // a valid range value.
  for (const auto& c : cases) {
    const RulePorts ports = find_ports(c.extra);
    EXPECT_EQ(c.source_port, ports.source_port) << c.extra;
    EXPECT_EQ(c.destination_port, ports.destination_port) << c.extra;
  }
}

// Builds the expected record in the declaration order of RuleRecord's members, with the chain
// fixed to the name these tests pass in.
RuleRecord record(std::vector<std::string> fields, std::string extra, std::string source_port,
                  std::string destination_port, std::string raw) {
  return {fields[0], "SSH_RULES", fields[1], fields[2], fields[3],      fields[4],        fields[5], fields[6],
          fields[7], fields[8],   fields[9], source_port, destination_port, extra, raw};
}

TEST(ParseRuleRow, ReadsFieldsByPosition) {
  const struct {
    const char* line;
    RuleRecord expected;
  } cases[] = {
      {"1        0     0 ACCEPT     6    --  *      *       0.0.0.0/0            0.0.0.0/0            tcp dpt:22",
       record({"1", "0", "0", "ACCEPT", "6", "--", "*", "*", "0.0.0.0/0", "0.0.0.0/0"}, "tcp dpt:22", "", "22",
              "1        0     0 ACCEPT     6    --  *      *       0.0.0.0/0            0.0.0.0/0            tcp dpt:22")},
      // Exactly ten fields: no extra and no ports; the row is trimmed for raw.
      {"  12   1234K  9M DROP all -- eth0 * 10.0.0.0/8 0.0.0.0/0   \t",
       record({"12", "1234K", "9M", "DROP", "all", "--", "eth0", "*", "10.0.0.0/8", "0.0.0.0/0"}, "", "", "",
              "12   1234K  9M DROP all -- eth0 * 10.0.0.0/8 0.0.0.0/0")},
      // Several blanks inside the match text become one in extra; raw keeps them.
      {"3 0 0 ACCEPT 17 -- * * 0.0.0.0/0 0.0.0.0/0   udp   spt:67     dpt:68  /* dhcp  reply */",
       record({"3", "0", "0", "ACCEPT", "17", "--", "*", "*", "0.0.0.0/0", "0.0.0.0/0"},
              "udp spt:67 dpt:68 /* dhcp reply */", "67", "68",
              "3 0 0 ACCEPT 17 -- * * 0.0.0.0/0 0.0.0.0/0   udp   spt:67     dpt:68  /* dhcp  reply */")},
      // A rule without a target has one field fewer: every later field is read one member early.
      {"4 0 0 6 -- * * 10.0.0.1 0.0.0.0/0 tcp dpts:1024:65535",
       record({"4", "0", "0", "6", "--", "*", "*", "10.0.0.1", "0.0.0.0/0", "tcp"}, "dpts:1024:65535", "",
              "1024:65535", "4 0 0 6 -- * * 10.0.0.1 0.0.0.0/0 tcp dpts:1024:65535")},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_rule_row("SSH_RULES", c.line);
    ASSERT_TRUE(parsed.has_value()) << c.line;
    // Comparing whole records checks every member, the port fields included.
    EXPECT_EQ(c.expected, *parsed) << c.line;
  }
}

TEST(ParseRuleRow, SkipsHeadingsShortRowsAndRowsWithoutANumber) {
  for (const char* line : {
           "",
           "   \t ",
           "Chain INPUT (policy ACCEPT 0 packets, 0 bytes)",
           "num   pkts bytes target     prot opt in     out     source               destination",
           "   Chain x 1 2 3 4 5 6 7 8 9 10",
           "2        0     0            0    --  *      *       10.0.0.0/8           0.0.0.0/0",  // 9 fields
           "1 0 0 ACCEPT 6 -- * * 0.0.0.0/0",
           "x1 0 0 ACCEPT 6 -- * * 0.0.0.0/0 0.0.0.0/0 tcp dpt:22",
           "1a 0 0 ACCEPT 6 -- * * 0.0.0.0/0 0.0.0.0/0",
           "-1 0 0 ACCEPT 6 -- * * 0.0.0.0/0 0.0.0.0/0",
           "\xd9\xa1 0 0 ACCEPT 6 -- * * 0.0.0.0/0 0.0.0.0/0",  // a digit, but not 0 to 9
       }) {
    // Each line fails one rule: it has fewer than ten fields, or its first field is not all ASCII
    // digits. A sign or a letter in the number is enough to fail.
    EXPECT_FALSE(parse_rule_row("INPUT", line).has_value()) << line;
  }
}

TEST(ParseRuleTable, KeepsTheRowsOfAListingInOrder) {
  const char* listing =
      "Chain web (1 references)\n"
      "num   pkts bytes target     prot opt in     out     source               destination         \n"
      "1        5   300 ACCEPT     6    --  *      *       0.0.0.0/0            0.0.0.0/0            multiport dports 80,443\n"
      "2        0     0            0    --  *      *       10.0.0.0/8           0.0.0.0/0           \n"
      "\n"
      "3        0     0 REJECT     17   --  *      *       0.0.0.0/0            0.0.0.0/0            udp dpt:53 reject-with icmp-port-unreachable";
  // The row without a target has only nine fields and is dropped, as are both headings and the
  // blank line. That leaves rows 1 and 3.
  const std::vector<RuleRecord> records = parse_rule_table("web", listing);
  ASSERT_EQ(2u, records.size());
  EXPECT_EQ("1", records[0].id);
  EXPECT_EQ("web", records[0].chain);
  EXPECT_EQ("multiport dports 80,443", records[0].extra);
  EXPECT_EQ("", records[0].destination_port);
  EXPECT_EQ("3", records[1].id);
  EXPECT_EQ("REJECT", records[1].target);
  EXPECT_EQ("53", records[1].destination_port);
  EXPECT_EQ("udp dpt:53 reject-with icmp-port-unreachable", records[1].extra);
}

// The second row carries quotes, a backslash, non-ASCII bytes and escaped bytes in its comment, so
// both writers' escaping is compared.
TEST(RuleRecordJson, IsWhatAJsonAnswerOfTheSameMembersWouldBe) {
  const char* rows[] = {
      "7 10 2K ACCEPT 6 -- lo * 1.2.3.4 0.0.0.0/0 tcp spt:9 dpt:22",
      "8 0 0 DROP all -- * * 0.0.0.0/0 0.0.0.0/0 /* caf\xc3\xa9 \"q\" back\\slash \xf0\x9f\x94\xa5 \x7f\x01 */",
  };
  for (const char* row : rows) {
    const auto parsed = parse_rule_row("INPUT", row);
    ASSERT_TRUE(parsed.has_value()) << row;
    const RuleRecord& r = *parsed;
    // nlohmann::json's default object keeps its members sorted by name, so the order listed here
    // does not change the text.
    const nlohmann::json document = {
        {"id", r.id},     {"chain", r.chain},   {"pkts", r.pkts},     {"bytes", r.bytes},
        {"target", r.target},  {"protocol", r.protocol}, {"opt", r.opt}, {"in", r.in},
        {"out", r.out},   {"source", r.source}, {"destination", r.destination},
        {"source_port", r.source_port}, {"destination_port", r.destination_port},
        {"extra", r.extra}, {"raw", r.raw}};
    httplib::Response answer;
    // The body that send_json fills is the reference text for the hand-written object.
    send_json(answer, 200, document);
    std::string text;
    append_rule_record_json(text, r);
    EXPECT_EQ(answer.body, text);
  }
}

}  // namespace

/*
 * Tests the rule builder against a temporary object store made fresh for each test. compose turns
 * a URL-encoded request into command texts, or into a single "error:" or "failure:" line, so each
 * case is a plain comparison. The worked examples use the store's default objects, while the other
 * tests first write ODD_OBJECTS to reach stored shapes the forms would not produce. The refusal
 * table pins which check answers first when several fields are bad, and the last test shows that
 * every lookup reads the store whatever its mode.
 */
#include "rules/rule_builder.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rules/value_lookups.h"

namespace {

// Chain lists handed straight to compose_rule_commands, so no iptables is run; WEB_IN is only in
// the second, which makes it a valid chain and target there and a refused one with the first.
const std::vector<std::string> BUILTIN_ONLY = {"FORWARD", "INPUT", "OUTPUT"};
const std::vector<std::string> WITH_USER_CHAIN = {"FORWARD", "INPUT", "OUTPUT", "WEB_IN"};

// Address and service objects beyond the defaults' shapes: written into the store by hand.
const char* ODD_OBJECTS = R"({
  "source_objects": {
    "GOOD_THEN_BAD": ["10.0.0.1", "10.0.0.999"],
    "TWO": ["10.0.0.1", "10.0.0.2"],
    "TWICE": ["10.0.0.1", "10.0.0.1"],
    "PADDED": [" 10.0.0.1"],
    "NUMBER": [5],
    "EMPTY": [],
    "NOT_A_LIST": "10.0.0.1",
    "V6": ["fe80::1%eth0/64"]
  },
  "service_objects": {
    "DNS": [{"protocol": "udp", "destination_port": "53"}, {"protocol": "tcp", "destination_port": "53"}],
    "NO_PROTOCOL": [{"destination_port": "22"}],
    "NUMERIC": [{"protocol": "tcp", "source_port": 1024, "destination_port": 22}],
    "PADDED": [{"protocol": " udp ", "destination_port": " 53 "}],
    "FRACTION": [{"protocol": "tcp", "destination_port": 22.5}],
    "NULL_PROTOCOL": [{"protocol": null}],
    "STRAY": ["tcp"],
    "EMPTY": [],
    "BAD_SECOND": [{"protocol": "tcp", "destination_port": "22"}, {"protocol": "tcp", "source_port": "0"}]
  },
  "chain_objects": {}
})";

class RuleBuilderTest : public ::testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX of name, and the path is copied into directory_ before the local
  // buffer goes out of scope.
  void SetUp() override {
    char name[] = "/tmp/rule-builder-test-XXXXXX";
    directory_ = ::mkdtemp(name);
  }
  // The quoted directory is removed with all its contents, including any store file the lookups
  // created.
  void TearDown() override { std::system(("rm -rf '" + directory_ + "'").c_str()); }

  std::string store_path() const { return directory_ + "/objects.json"; }
  // Overwrites any store at the path; binary mode writes the text byte for byte.
  void write_store(const std::string& text) const { std::ofstream(store_path(), std::ios::binary) << text; }

  // The command texts a URL-encoded rule request composes, or "error: <message>".
  std::vector<std::string> compose(const std::string& body,
                                   const std::vector<std::string>& chains = BUILTIN_ONLY) {
    // A new ObjectStore is made for each call, on the test's own path.
    ObjectStore store(store_path());
    const auto commands = compose_rule_commands(read_rule_request(Form::parse_urlencoded(body)), chains, store);
    // Only one of refused, failed and ok holds, so a refusal or a failure always comes back as a
    // single text.
    if (commands.refused()) return {"error: " + commands.error().message};
    if (commands.failed()) return {"failure: " + commands.failure().description};
    std::vector<std::string> texts;
    for (const CommandVector& command : commands.value()) texts.push_back(command_text(command));
    return texts;
  }

  std::string directory_;
};

using Texts = std::vector<std::string>;

// No store is written first, so the lookups see the objects a new store starts with.
TEST_F(RuleBuilderTest, WorkedExamplesWithTheDefaultObjects) {
  const struct {
    const char* request;
    Texts commands;
  } cases[] = {
      {"source_mode=object&source_value=ADMIN_PC&service_value=SSH",
       {"iptables -A INPUT -p tcp -s 10.155.155.2 --dport 22 -j ACCEPT"}},
      {"source_mode=object&source_value=LOCAL_LAN_10_155_155&service_value=DNS",
       {"iptables -A INPUT -p udp -s 10.155.155.0/24 --dport 53 -j ACCEPT",
        "iptables -A INPUT -p tcp -s 10.155.155.0/24 --dport 53 -j ACCEPT"}},
      {"source_mode=object&source_value=ANY&service_value=ICMP&action=DROP", {"iptables -A INPUT -p icmp -j DROP"}},
      {"destination_mode=object&destination_value=ADMIN_PC&service_value=ALL",
       {"iptables -A INPUT -d 10.155.155.2 -j ACCEPT"}},
      {"chain=OUTPUT&service_value=DHCP_CLIENT", {"iptables -A OUTPUT -p udp --sport 68 --dport 67 -j ACCEPT"}},
  };
  // The requests leave out chain and action, which default to INPUT and ACCEPT, as the fields test
  // checks.
  for (const auto& c : cases) EXPECT_EQ(c.commands, compose(c.request)) << c.request;
}

// Every case here composes against WITH_USER_CHAIN; two sources from TWO, two destinations from
// TWO and the two entries of DNS give 2 x 2 x 2 = 8 commands.
TEST_F(RuleBuilderTest, ExpansionAndCommandLayout) {
  // The cases name only objects defined in ODD_OBJECTS, which is written over any store first.
  write_store(ODD_OBJECTS);
  const struct {
    const char* request;
    Texts commands;
  } cases[] = {
      // sources outermost, then destinations, then service entries; nothing merged
      {"source_mode=object&source_value=TWO&destination_mode=object&destination_value=TWO&service_value=DNS",
       {"iptables -A INPUT -p udp -s 10.0.0.1 -d 10.0.0.1 --dport 53 -j ACCEPT",
        "iptables -A INPUT -p tcp -s 10.0.0.1 -d 10.0.0.1 --dport 53 -j ACCEPT",
        "iptables -A INPUT -p udp -s 10.0.0.1 -d 10.0.0.2 --dport 53 -j ACCEPT",
        "iptables -A INPUT -p tcp -s 10.0.0.1 -d 10.0.0.2 --dport 53 -j ACCEPT",
        "iptables -A INPUT -p udp -s 10.0.0.2 -d 10.0.0.1 --dport 53 -j ACCEPT",
        "iptables -A INPUT -p tcp -s 10.0.0.2 -d 10.0.0.1 --dport 53 -j ACCEPT",
        "iptables -A INPUT -p udp -s 10.0.0.2 -d 10.0.0.2 --dport 53 -j ACCEPT",
        "iptables -A INPUT -p tcp -s 10.0.0.2 -d 10.0.0.2 --dport 53 -j ACCEPT"}},
      {"source_mode=object&source_value=TWICE&service_mode=manual&protocol=all",
       {"iptables -A INPUT -s 10.0.0.1 -j ACCEPT", "iptables -A INPUT -s 10.0.0.1 -j ACCEPT"}},
      // typed addresses: empty and 0.0.0.0/0 restrict nothing; other texts go in as typed
      {"source_mode=manual&source_manual=&service_mode=manual", {"iptables -A INPUT -p tcp -j ACCEPT"}},
      {"source_mode=manual&source_manual=0.0.0.0%2F0&service_mode=manual", {"iptables -A INPUT -p tcp -j ACCEPT"}},
      {"source_mode=manual&source_manual=0.0.0.0%2F0.0.0.0&service_mode=manual",
       {"iptables -A INPUT -p tcp -s 0.0.0.0/0.0.0.0 -j ACCEPT"}},
      {"source_mode=manual&source_manual=+10.1.2.3%2F8+&destination_mode=manual&destination_manual=fe80::1"
       "&service_mode=manual",
       {"iptables -A INPUT -p tcp -s 10.1.2.3/8 -d fe80::1 -j ACCEPT"}},
      {"source_mode=object&source_value=V6&service_value=NO_PROTOCOL",
       {"iptables -A INPUT -s fe80::1%eth0/64 -j ACCEPT"}},
      // ports: only tcp and udp keep them, as typed
      {"service_mode=manual&protocol=icmp&destination_port=letters", {"iptables -A INPUT -p icmp -j ACCEPT"}},
      {"service_mode=manual&protocol=all&source_port=1&destination_port=2", {"iptables -A INPUT -j ACCEPT"}},
      {"service_mode=manual&protocol=udp&destination_port=1024:65535",
       {"iptables -A INPUT -p udp --dport 1024:65535 -j ACCEPT"}},
      {"service_mode=manual&protocol=tcp&source_port=0080&destination_port=80:80",
       {"iptables -A INPUT -p tcp --sport 0080 --dport 80:80 -j ACCEPT"}},
      // stored entries: a missing protocol is "all", numbers read as digits, texts trimmed
      {"service_value=NO_PROTOCOL", {"iptables -A INPUT -j ACCEPT"}},
      {"service_value=NUMERIC", {"iptables -A INPUT -p tcp --sport 1024 --dport 22 -j ACCEPT"}},
      {"service_value=PADDED", {"iptables -A INPUT -p udp --dport 53 -j ACCEPT"}},
      // the chain list is read live: a user chain is a chain and a target; so is a built-in chain
      {"chain=WEB_IN&action=WEB_IN&service_mode=manual", {"iptables -A WEB_IN -p tcp -j WEB_IN"}},
      {"action=INPUT&service_mode=manual", {"iptables -A INPUT -p tcp -j INPUT"}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.commands, compose(c.request, WITH_USER_CHAIN)) << c.request;
}

// Where it can, each case makes several fields bad so that the expected message proves which check
// runs first: chain, target, source, destination, service lookup, then addresses and service
// entries in loop order.
TEST_F(RuleBuilderTest, RefusalsComeInTheirOrder) {
  write_store(ODD_OBJECTS);
  const struct {
    const char* request;
    const char* error;
  } cases[] = {
      // every field absent: service mode "object" with an empty name
      {"", "Unknown service object"},
      // a field sent empty stays empty rather than taking its default
      {"chain=&service_mode=manual", "Invalid chain"},
      {"chain=my+chain&service_mode=manual", "Invalid chain"},
      {"chain=WEB_IN&service_mode=manual", "Invalid chain"},  // not in the built-in-only list
      {"chain=&action=nothing&source_mode=bad", "Invalid chain"},
      {"action=&service_mode=manual", "Invalid action/target"},
      {"action=accept&source_mode=bad", "Invalid action/target"},
      {"action=WEB_IN&service_mode=manual", "Invalid action/target"},
      {"source_mode=&service_mode=manual", "Invalid source mode"},
      {"source_mode=Any&destination_mode=bad", "Invalid source mode"},
      {"source_mode=object&source_value=MISSING&destination_mode=bad", "Unknown source object"},
      {"source_mode=object&source_value=EMPTY", "Unknown source object"},
      {"source_mode=object&source_value=NOT_A_LIST", "Unknown source object"},
      {"destination_mode=ANY&service_mode=bad", "Invalid destination mode"},
      {"destination_mode=object&destination_value=DNS", "Unknown destination object"},  // a service name
      {"service_mode=any", "Invalid service mode"},
      {"service_mode=", "Invalid service mode"},
      // lookups come before any address is tested
      {"source_mode=manual&source_manual=bad&service_value=MISSING", "Unknown service object"},
      {"service_value=EMPTY", "Unknown service object"},
      {"service_value=STRAY", "Unknown service object"},
      // the first source's destinations are tested before the second source
      {"source_mode=object&source_value=GOOD_THEN_BAD&destination_mode=manual&destination_manual=10.0.0.x"
       "&service_mode=manual",
       "Invalid destination IP/CIDR: 10.0.0.x"},
      {"source_mode=object&source_value=GOOD_THEN_BAD&service_mode=manual", "Invalid source IP/CIDR: 10.0.0.999"},
      // a bad service entry comes before a bad second destination
      {"destination_mode=object&destination_value=GOOD_THEN_BAD&service_mode=manual&destination_port=x",
       "Invalid destination port: x"},
      {"destination_mode=object&destination_value=GOOD_THEN_BAD&service_value=BAD_SECOND", "Invalid source port: 0"},
      {"source_mode=manual&source_manual=10.0.0.1,10.0.0.2&service_mode=manual",
       "Invalid source IP/CIDR: 10.0.0.1,10.0.0.2"},
      {"source_mode=object&source_value=PADDED&service_mode=manual", "Invalid source IP/CIDR:  10.0.0.1"},
      {"source_mode=object&source_value=NUMBER&service_mode=manual", "Invalid source IP/CIDR: 5"},
      {"service_mode=manual&protocol=TCP", "Invalid protocol: TCP"},
      {"service_mode=manual&protocol=", "Invalid protocol: "},
      {"service_value=NULL_PROTOCOL", "Invalid protocol: null"},
      {"service_mode=manual&source_port=0&destination_port=0", "Invalid source port: 0"},
      {"service_mode=manual&source_port=80&destination_port=90:80", "Invalid destination port: 90:80"},
      {"service_value=FRACTION", "Invalid destination port: 22.5"},
  };
  // compose uses the default BUILTIN_ONLY list here, which is why chain=WEB_IN is refused in this
  // table though accepted in the layout test.
  for (const auto& c : cases) EXPECT_EQ(Texts{std::string("error: ") + c.error}, compose(c.request)) << c.request;
}

// Tests read_rule_request alone: a field left out takes its default, one sent empty stays empty,
// and sent values lose surrounding white space.
TEST_F(RuleBuilderTest, FieldsAreTrimmedAndAbsentOnesTakeTheirDefaults) {
  // An empty body sends no field at all.
  const RuleRequest absent = read_rule_request(Form::parse_urlencoded(""));
  EXPECT_EQ("INPUT", absent.chain);
  EXPECT_EQ("ACCEPT", absent.action);
  EXPECT_EQ("any", absent.source_mode);
  EXPECT_EQ("any", absent.destination_mode);
  EXPECT_EQ("object", absent.service_mode);
  EXPECT_EQ("tcp", absent.protocol);
  EXPECT_EQ("", absent.service_value);

  // "+" decodes to a blank and "%09" to a tab, both trimmed away, while "%25" gives a percent sign
  // that stays inside the value.
  const RuleRequest sent = read_rule_request(
      Form::parse_urlencoded("chain=&action=+DROP+&source_mode=&destination_mode=&service_mode=&protocol="
                             "&source_manual=%09fe80::1%25eth0+"));
  EXPECT_EQ("", sent.chain);
  EXPECT_EQ("DROP", sent.action);
  EXPECT_EQ("", sent.source_mode);
  EXPECT_EQ("", sent.destination_mode);
  EXPECT_EQ("", sent.service_mode);
  EXPECT_EQ("", sent.protocol);
  EXPECT_EQ("fe80::1%eth0", sent.source_manual);
}

// A lookup loads the store even when mode "any" needs no object; once the file holds invalid JSON,
// every lookup fails with a decoding failure, even with a bad mode or manual values.
TEST_F(RuleBuilderTest, EveryLookupLoadsTheStoreWhateverTheMode) {
  ObjectStore store(store_path());
  // No file exists yet at store_path, since SetUp only made the directory.
  ASSERT_TRUE(get_source_values(store, "any", "", "").ok());
  EXPECT_EQ(0, ::access(store_path().c_str(), F_OK)) << "mode any creates the missing store";

  // Overwrites the store the first lookup created while the same ObjectStore is reused, so the
  // failing lookups below must read the file again.
  write_store("not json");
  const auto source = get_source_values(store, "any", "", "");
  ASSERT_TRUE(source.failed());
  EXPECT_EQ(FailureKind::decoding, source.failure().kind);
  // A bad mode would be a refusal, yet the load failure comes first.
  EXPECT_TRUE(get_destination_values(store, "bad mode", "", "").failed());
  EXPECT_TRUE(get_service_values(store, "manual", "", "tcp", "", "").failed());

  // compose makes its own ObjectStore on the same broken file, so the failure reaches the result
  // of compose_rule_commands too.
  const Texts failed = compose("service_mode=manual");
  ASSERT_EQ(1u, failed.size());
  // rfind with position 0 looks for the prefix only at the start of the text.
  EXPECT_EQ(0u, failed[0].rfind("failure: ", 0)) << failed[0];
  // The chain and target are tested before the store is read.
  EXPECT_EQ(Texts{"error: Invalid chain"}, compose("chain=NONE"));
}

}  // namespace

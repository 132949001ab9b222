/*
 * Table-driven tests of the four validators. Each table lists texts that one predicate must accept
 * or refuse, and expect_all checks them one by one, printing the text in brackets so blanks and
 * control characters show. The tables probe boundaries: name lengths 64 and 65, ports 1 and 65535,
 * long runs of leading zeros that must not overflow, long digit runs that must be refused, IPv4
 * masks, IPv6 compression and zone indexes.
 */
#include "rules/validators.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Names of exactly the maximum length and one character past it.
const std::string LETTERS_64(64, 'a');
const std::string LETTERS_65(65, 'a');
// Far more digits than a 32-bit number holds, so a parse that wrapped around could land in range;
// the text must still be refused.
const std::string NINES_100(100, '9');
// The value 80 after a hundred zeros. It passes only because leading zeros are skipped before the
// five-digit length cap applies.
const std::string ZEROS_100_THEN_80 = std::string(100, '0') + "80";

// A predicate must answer `expected` for every text of a table.
void expect_all(bool (*predicate)(std::string_view), const std::vector<std::string>& texts, bool expected) {
  for (const std::string& text : texts) EXPECT_EQ(expected, predicate(text)) << "text: [" << text << "]";
}

TEST(ValidName, Accepts) {
  expect_all(valid_name, {"ADMIN_PC", "web-1", "-x", "9", "_", "MiXeD_case-09", LETTERS_64}, true);
}

TEST(ValidName, Refuses) {
  // The NUL case is built with an explicit length of 3; a plain literal would stop at the NUL and
  // test only "a".
  expect_all(valid_name,
             {"", LETTERS_65, "my chain", "a.b", "a/b", "a:b", "caf\xc3\xa9", "name\n", " name", "name ",
              std::string("a\0b", 3), "a+b", "a@b"},
             false);
}

// Besides matching valid_name on sample texts, the same 64/65 length boundary is checked directly.
TEST(ValidChainName, AnswersLikeValidName) {
  for (const std::string text : {"", "INPUT", "my chain", "-x", "a.b", "SSH_RULES"}) {
    EXPECT_EQ(valid_name(text), valid_chain_name(text)) << text;
  }
  EXPECT_TRUE(valid_chain_name(LETTERS_64));
  EXPECT_FALSE(valid_chain_name(LETTERS_65));
}

TEST(ValidPort, Accepts) {
  expect_all(valid_port, {"", "1", "22", "65535", "0080", "1024:65535", "80:80", "1:65535", "001:00080",
                          ZEROS_100_THEN_80, ZEROS_100_THEN_80 + ":" + ZEROS_100_THEN_80},
             true);
}

TEST(ValidPort, Refuses) {
  expect_all(valid_port,
             {"0", "00", "65536", "99999", "0:80", "80:0", "90:80", ":80", "80:", ":", "1:2:3", "+80", "-80",
              "0x50", " 80", "80 ", "8 0", "80-90", NINES_100, "1:" + NINES_100, NINES_100 + ":1",
              "\xd9\xa8\xd9\xa0"},  // Arabic-Indic digits 8 and 0
             false);
}

TEST(ValidIpOrCidr, AcceptsIpv4) {
  expect_all(valid_ip_or_cidr,
             {"", "10.0.0.1", "10.1.2.3/8", "0.0.0.0/0", "10.0.0.0/08", "10.0.0.0/0000032",
              "255.255.255.255/32", "0.0.0.0",
              // dotted masks: netmasks, then hostmasks, and the two that are both
              "10.0.0.0/255.255.255.0", "10.0.0.0/255.128.0.0", "10.0.0.0/0.0.0.255", "10.0.0.0/0.127.255.255",
              "10.0.0.0/0.0.0.0", "10.0.0.0/255.255.255.255"},
             true);
}

TEST(ValidIpOrCidr, RefusesIpv4) {
  expect_all(valid_ip_or_cidr,
             {"10.0.0.0/255.0.255.0", "10.0.0.0/0.255.0.0", "010.0.0.1", "10.0.0.01", "10.0.0.256", "10.0.0.1/33",
              "10.0.0.1/", "10.0.0.1/32/32", "10.0.0.1//32", " 10.0.0.1", "10.0.0.1 ", "10.0.0.1/ 8",
              "10.0.0.1/+8", "10.0.0.1/-0", "10.0.0.0/255.255.255.00", "localhost", "0/0", "1", "10.0.0",
              "10.0.0.1.2", "10..0.1", ".10.0.0.1", "10.0.0.1.", "1000.0.0.1", "10.0.0.1-10.0.0.5",
              "10.0.0.1,10.0.0.2", "10.0.0.1%eth0", "0x0a.0.0.1", "10.0.0.1/" + NINES_100, "/8", "/"},
             false);
}

TEST(ValidIpOrCidr, AcceptsIpv6) {
  // Zone indexes may hold blanks, colons and non-ASCII bytes, since only an empty zone or a second
  // '%' is refused. The zone sits before the '/' prefix, as in the last case.
  expect_all(valid_ip_or_cidr,
             {"::1", "::", "::/0", "fe80::/10", "fe80::1%eth0/64", "FE80::ABCD", "Fe80::aBcD", "1:2:3:4:5:6:7:8",
              "1:2:3:4:5:6:1.2.3.4", "::ffff:10.0.0.1", "::1.2.3.4", "1::", "1:2:3:4:5:6:7::", "::2:3:4:5:6:7:8",
              "1::8", "0000:0:ffff:FFFF:0:0:0:1", "fe80::1/128", "fe80::1/0128", "fe80::1%1",
              "fe80::1%eth 0", "fe80::1% ", "fe80::1%a:b", "fe80::1%\xc3\xa9", "::ffff:1.2.3.4%x/96"},
             true);
}

TEST(ValidIpOrCidr, RefusesIpv6) {
  // "1:2:3:4:5:6:7::8" fails because its head of 7 groups plus tail of 1 makes 8, leaving "::"
  // nothing to stand for. The 200 colons fail at once on the tail's first empty group instead of
  // being walked to the end.
  expect_all(valid_ip_or_cidr,
             {"fe80::/129", "fe80::/ffff::", "fe80::/64/64", "fe80::/", "fe80::1%", "fe80::1%%", "fe80::1%a%b",
              "fe80::00001", "1:2:3:4:5:6:7::8", "::1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8::", "1:2:3:4:5:6:7",
              "1:2:3:4:5:6:7:8:9", "1::2::3", ":::", "1:::2", ":1::", "::1:", ":1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8:",
              "fe80::g", "fe80:: 1", " ::1", "::1 ", "1:2:3:4:5:6:7:1.2.3.4", "1:2:3:4:5:1.2.3.4",
              "::1.2.3.4:5", "1.2.3.4::", "::010.0.0.1", "::ffff:10.0.0", "%eth0", "::1/255.255.255.0",
              "10.0.0.1%a:b", std::string(200, ':'), "fe80::1/" + NINES_100},
             false);
}

}  // namespace

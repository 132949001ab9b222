/*
 * Checks read_service_line and read_service_lines against fixed tables, each case pairing a typed
 * line with the exact compact JSON entry or the exact refusal message. outcome_text flattens
 * either result to one string, so a wrong kind of result shows up as a text mismatch. The list
 * test feeds lines through split_values, as the service form does.
 */
#include "objects/service_lines.h"

#include <gtest/gtest.h>

#include "objects/value_lines.h"

using nlohmann::ordered_json;

namespace {

// The tail of every "Invalid service format" message, so the refused cases need to spell out only
// the quoted line.
const std::string FORMAT_HELP = ". Use tcp/22, udp/53, tcp/1024:65535, icmp or all";

// The entry as a compact JSON text (member order kept), or the refusal's message.
std::string outcome_text(const std::variant<ordered_json, ServiceLineRefusal>& outcome) {
  // The "refused: " prefix keeps a refusal text from ever equalling an accepted entry's JSON.
  if (const auto* refused = std::get_if<ServiceLineRefusal>(&outcome)) return "refused: " + refused->message;
  return std::get<ordered_json>(outcome).dump();
}

TEST(ReadServiceLine, AcceptedLines) {
  const struct {
    const char* line;
    const char* entry;
  } cases[] = {
      {"tcp/22", R"({"protocol":"tcp","destination_port":"22"})"},
      {"TCP/22", R"({"protocol":"tcp","destination_port":"22"})"},
      {"tcp / 22", R"({"protocol":"tcp","destination_port":"22"})"},
      {"Udp\t/\t53", R"({"protocol":"udp","destination_port":"53"})"},
      {"tcp/1024:65535", R"({"protocol":"tcp","destination_port":"1024:65535"})"},
      {"tcp/0080", R"({"protocol":"tcp","destination_port":"0080"})"},
      {"udp/", R"({"protocol":"udp","destination_port":""})"},
      {"tcp /  ", R"({"protocol":"tcp","destination_port":""})"},
      {"icmp", R"({"protocol":"icmp"})"},
      {"ICMP", R"({"protocol":"icmp"})"},
      {"All", R"({"protocol":"all"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.entry, outcome_text(read_service_line(c.line))) << c.line;
}

// The cases also pin the order of the checks: "icmp/8" has a slash, so it fails on its protocol
// rather than on format, and "tcp/22/23" is cut at the first slash, leaving "22/23" to fail as a
// port.
TEST(ReadServiceLine, RefusedLinesQuoteTheLowerCasedText) {
  const struct {
    const char* line;
    std::string message;
  } cases[] = {
      {"TCP:22", "Invalid service format: tcp:22" + FORMAT_HELP},
      {"443", "Invalid service format: 443" + FORMAT_HELP},
      {"icmp 8", "Invalid service format: icmp 8" + FORMAT_HELP},
      {"SSH", "Invalid service format: ssh" + FORMAT_HELP},
      {"\u00c4RGER", "Invalid service format: \u00e4rger" + FORMAT_HELP},
      {"\u0130CMP", "Invalid service format: i\u0307cmp" + FORMAT_HELP},
      {"icmp/8", "Invalid protocol: icmp"},
      {"all/22", "Invalid protocol: all"},
      {"/22", "Invalid protocol: "},
      {"SCTP / 22", "Invalid protocol: sctp"},
      {"tcp/2 2", "Invalid port or range: 2 2"},
      {"tcp/0", "Invalid port or range: 0"},
      {"tcp/65536", "Invalid port or range: 65536"},
      {"tcp/5986:5985", "Invalid port or range: 5986:5985"},
      {"tcp/22/23", "Invalid port or range: 22/23"},
      {"tcp/http", "Invalid port or range: http"},
  };
  for (const auto& c : cases) EXPECT_EQ("refused: " + c.message, outcome_text(read_service_line(c.line))) << c.line;
}

TEST(ReadServiceLines, GivesEveryEntryInOrderOrTheFirstRefusal) {
  EXPECT_EQ(R"([{"protocol":"tcp","destination_port":"80"},{"protocol":"icmp"},{"protocol":"tcp","destination_port":"80"}])",
            outcome_text(read_service_lines(split_values("tcp/80\nICMP,tcp/80"))));
  EXPECT_EQ("refused: Invalid service format: 443" + FORMAT_HELP,
            outcome_text(read_service_lines(split_values("tcp/80,443"))));
  // The third line would be refused too, but only the first refusal, for "icmp/8", is given.
  EXPECT_EQ("refused: Invalid protocol: icmp", outcome_text(read_service_lines({"tcp/80", "icmp/8", "tcp/0"})));
}

}  // namespace

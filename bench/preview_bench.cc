// Measures what a rule preview costs next to the one `iptables -S` run it cannot avoid, and how
// many address texts per second the address validator judges.
//
// It starts the panel (see bench_support.h), signs in over loopback, then times POST /preview of
// 2 sources x 2 service entries against bare `iptables -S` runs, interleaved so that both see
// the same load on the machine. The bare runs get the panel's environment: the preloaded
// libpam_wrapper, which the panel's children inherit, slows every iptables run by a quarter or
// so, and the ratio is meant to show the panel's own cost, not the test PAM's.
//
//   preview_bench [ROUNDS]     (default 200)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <httplib.h>

#include "bench/bench_support.h"
#include "firewall/command_runner.h"
#include "rules/validators.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int PORT = 5000;

constexpr const char* OBJECTS = R"({
  "source_objects": {"TWO_HOSTS": ["10.0.0.1", "10.0.0.2"]},
  "service_objects": {"DNS": [{"protocol": "udp", "destination_port": "53"},
                              {"protocol": "tcp", "destination_port": "53"}]},
  "chain_objects": {}
})";
const httplib::Params PREVIEW_REQUEST = {
    {"source_mode", "object"}, {"source_value", "TWO_HOSTS"}, {"service_value", "DNS"}};

// Valid and invalid texts of every form the validator knows, in about equal parts.
const std::vector<std::string> ADDRESSES = {
    "10.0.0.1", "192.168.100.200/24", "10.0.0.0/255.255.255.0", "10.0.0.0/0.0.0.255", "0.0.0.0/0",
    "::1", "fe80::1%eth0/64", "2001:db8:85a3:0:0:8a2e:370:7334", "::ffff:10.0.0.1", "1:2:3:4:5:6:7::",
    "010.0.0.1", "10.0.0.256", "10.0.0.1/33", "localhost", "1:2:3:4:5:6:7::8", "fe80::00001",
    "10.0.0.1/32/32", "10.0.0.0/255.0.255.0", "fe80::/129", " 10.0.0.1"};

[[noreturn]] void give_up(const std::string& why) {
  std::cerr << "preview_bench: " << why << std::endl;
  std::exit(1);
}

double milliseconds_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double time_iptables_listing() {
  const Clock::time_point start = Clock::now();
  const auto result = run_cmd({"iptables", "-S"});
  if (!result.ok() || result.value().exit_status != 0) give_up("iptables -S failed");
  return milliseconds_since(start);
}

double time_preview(httplib::Client& client, const httplib::Headers& cookie) {
  const Clock::time_point start = Clock::now();
  const auto result = client.Post("/preview", cookie, PREVIEW_REQUEST);
  if (!result || result->status != 200) give_up("preview failed: " + (result ? result->body : "no answer"));
  return milliseconds_since(start);
}

double validator_texts_per_second() {
  std::size_t texts = 0;
  std::size_t passed = 0;
  const Clock::time_point start = Clock::now();
  while (Clock::now() - start < std::chrono::seconds(1)) {
    for (int repeat = 0; repeat < 1000; ++repeat) {
      for (const std::string& address : ADDRESSES) passed += valid_ip_or_cidr(address) ? 1 : 0;
      texts += ADDRESSES.size();
    }
  }
  if (passed * 2 != texts) give_up("the address table is not half valid");
  return texts / (milliseconds_since(start) / 1000.0);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  if (rounds < 1) give_up("ROUNDS must be a positive number");
  enter_private_network();
  BenchPanel panel;
  panel.write_file("objects.json", OBJECTS);
  if (!panel.start(PORT)) return 1;
  const std::string session = panel.sign_in(PORT);
  if (session.empty()) return 1;
  httplib::Client client("127.0.0.1", PORT);
  client.set_keep_alive(true);
  // Without it the body of a POST waits for the acknowledgement of its headers (Nagle against
  // delayed ACK), about 40 ms that no browser pays.
  client.set_tcp_nodelay(true);
  const httplib::Headers cookie = {{"Cookie", session}};

  for (const auto& [name, value] : panel.environment()) ::setenv(name.c_str(), value.c_str(), 1);

  for (int warm_up = 0; warm_up < 10; ++warm_up) {
    time_iptables_listing();
    time_preview(client, cookie);
  }
  std::vector<double> listings;
  std::vector<double> previews;
  for (int round = 0; round < rounds; ++round) {
    listings.push_back(time_iptables_listing());
    previews.push_back(time_preview(client, cookie));
  }
  const double listing = median(listings);
  const double preview = median(previews);
  std::printf("POST /preview, 2 sources x 2 destinations, vs one bare iptables -S: %.3f "
              "(goal <= 1.2; preview %.2f ms, iptables -S %.2f ms, medians)\n",
              preview / listing, preview, listing);
  std::printf("valid_ip_or_cidr, texts per second: %.0f (no goal; a mixed table of %zu texts)\n",
              validator_texts_per_second(), ADDRESSES.size());
  return 0;
}

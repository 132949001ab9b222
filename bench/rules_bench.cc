// Measures what GET /rules costs next to the iptables runs it is made of.
//
// It starts the panel (see bench_support.h), signs in over loopback, and times two cases, each
// interleaved with its floor so that both see the same load on the machine:
//
// - 3 built-in + 5 user chains of 10 rules: GET /rules against the same runs made back to back
//   here (`iptables -S`, then `iptables -L chain -n -v --line-numbers` for each chain);
// - one user chain of 10,000 rules: GET /rules against a bare listing of that chain alone, and,
//   to show where that time goes, against the same runs as above.
//
// The floor runs get the panel's environment: the preloaded libpam_wrapper, which the panel's
// children inherit, slows every iptables run, and the ratios are to show the panel's own cost.
//
//   rules_bench [ROUNDS]     (default 100; the 10,000-rule case takes a tenth of them)

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "bench/bench_support.h"
#include "firewall/command_runner.h"

namespace {

constexpr int PORT = 5000;
constexpr int USER_CHAINS = 5;
constexpr int RULES_PER_CHAIN = 10;
constexpr int LARGE_CHAIN_RULES = 10000;

[[noreturn]] void give_up(const std::string& why) {
  std::cerr << "rules_bench: " << why << std::endl;
  std::exit(1);
}

void run_or_give_up(const CommandVector& command) {
  const auto result = run_cmd(command);
  if (!result.ok() || result.value().exit_status != 0) give_up(command_text(command) + " failed");
}

// Replaces the whole filter table in one iptables-restore run.
void restore_table(const BenchPanel& panel, const std::string& rules) {
  panel.write_file("table.rules", "*filter\n" + rules + "COMMIT\n");
  run_or_give_up({"iptables-restore", panel.path("table.rules")});
}

std::string small_table() {
  std::string rules;
  for (int c = 0; c < USER_CHAINS; ++c) rules += ":chain" + std::to_string(c) + " - [0:0]\n";
  for (int c = 0; c < USER_CHAINS; ++c) {
    for (int r = 0; r < RULES_PER_CHAIN; ++r) {
      rules += "-A chain" + std::to_string(c) + " -s 10.0." + std::to_string(c) + "." + std::to_string(r + 1) +
               " -p tcp --dport " + std::to_string(1000 + r) + " -j ACCEPT\n";
    }
  }
  return rules;
}

std::string large_table() {
  std::string rules = ":large - [0:0]\n";
  for (int r = 0; r < LARGE_CHAIN_RULES; ++r) {
    rules += "-A large -s 10." + std::to_string(r / 250 % 250) + "." + std::to_string(r % 250) +
             ".1 -p tcp --sport 1024:65535 --dport " + std::to_string(r % 60000 + 1) + " -j ACCEPT\n";
  }
  return rules;
}

void list_chain(const std::string& chain) { run_or_give_up({"iptables", "-L", chain, "-n", "-v", "--line-numbers"}); }

// The runs that GET /rules is made of, made here directly.
void same_runs(const std::vector<std::string>& chains) {
  run_or_give_up({"iptables", "-S"});
  for (const std::string& chain : chains) list_chain(chain);
}

std::string get_rules(httplib::Client& client, const httplib::Headers& cookie) {
  const auto result = client.Get("/rules", cookie);
  if (!result || result->status != 200) give_up("GET /rules failed: " + (result ? result->body : "no answer"));
  return result->body;
}

// Checks once, outside the timed calls, that the answer lists `chains` and `rules` rules in all.
void check_rules(httplib::Client& client, const httplib::Headers& cookie, const std::vector<std::string>& chains,
                 std::size_t rules) {
  const auto answer = nlohmann::json::parse(get_rules(client, cookie));
  std::size_t listed = 0;
  for (const auto& [chain, records] : answer["rules_by_chain"].items()) listed += records.size();
  if (answer["chains"] != nlohmann::json(chains) || listed != rules) give_up("GET /rules answered other rules");
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 100;
  if (rounds < 1) give_up("ROUNDS must be a positive number");
  enter_private_network();
  BenchPanel panel;
  if (!panel.start(PORT)) return 1;
  const std::string session = panel.sign_in(PORT);
  if (session.empty()) return 1;
  httplib::Client client("127.0.0.1", PORT);
  client.set_keep_alive(true);
  client.set_read_timeout(60, 0);
  // What a browser sends over plain HTTP: the panel's answers then travel gzip-compressed.
  const httplib::Headers cookie = {{"Cookie", session}, {"Accept-Encoding", "gzip, deflate"}};
  for (const auto& [name, value] : panel.environment()) ::setenv(name.c_str(), value.c_str(), 1);

  restore_table(panel, small_table());
  std::vector<std::string> chains = {"FORWARD", "INPUT", "OUTPUT"};
  for (int c = 0; c < USER_CHAINS; ++c) chains.push_back("chain" + std::to_string(c));
  check_rules(client, cookie, chains, USER_CHAINS * RULES_PER_CHAIN);
  print_comparison("GET /rules, 3 built-in + 5 user chains x 10 rules, vs the same iptables runs",
                   compare_per_call([&] { get_rules(client, cookie); }, [&] { same_runs(chains); }, rounds, 1),
                   "goal <= 1.10", "iptables -S + 8 x -L");

  restore_table(panel, large_table());
  const std::vector<std::string> large_chains = {"FORWARD", "INPUT", "OUTPUT", "large"};
  const int large_rounds = std::max(3, rounds / 10);
  check_rules(client, cookie, large_chains, LARGE_CHAIN_RULES);
  const auto large_answer = [&] { get_rules(client, cookie); };
  print_comparison("GET /rules, one chain of 10,000 rules, vs a bare iptables -L of it",
                   compare_per_call(large_answer, [] { list_chain("large"); }, large_rounds, 1), "goal <= 1.15",
                   "iptables -L large");
  print_comparison("GET /rules, one chain of 10,000 rules, vs the same iptables runs",
                   compare_per_call(large_answer, [&] { same_runs(large_chains); }, large_rounds, 1),
                   "no goal: the panel's own share", "iptables -S + 4 x -L");
  return 0;
}

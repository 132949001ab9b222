// Measures what GET /rules costs next to the iptables runs it is made of.
//
// The program moves itself into a private network namespace first, so the tables it fills, the
// panel it starts and the tools that panel runs are its own. It starts the panel built beside
// it (under libpam_wrapper with a one-account PAM service), signs in over loopback, and times
// two cases, each interleaved with its floor so that both see the same load on the machine:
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

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "firewall/command_runner.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int PORT = 5000;
constexpr const char* USER = "bench";
constexpr const char* PASSWORD = "bench pass";
constexpr const char* PAM_WRAPPER_LIBRARY = "/usr/lib/x86_64-linux-gnu/libpam_wrapper.so";
constexpr const char* PAM_MATRIX_MODULE = "/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so";

constexpr int USER_CHAINS = 5;
constexpr int RULES_PER_CHAIN = 10;
constexpr int LARGE_CHAIN_RULES = 10000;

[[noreturn]] void give_up(const std::string& why) {
  std::cerr << "rules_bench: " << why << std::endl;
  std::exit(1);
}

void enter_private_network() {
  if (::unshare(CLONE_NEWNET) != 0) give_up("cannot enter a private network namespace (run as root)");
  if (std::system("ip link set lo up") != 0) give_up("cannot bring up the loopback interface");
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::trunc);
  file << text;
  if (!file) give_up("cannot write " + path);
}

// What the panel's environment adds: libpam_wrapper with a PAM service directory of its own.
std::vector<std::pair<std::string, std::string>> pam_wrapper_variables(const std::string& directory) {
  return {{"LD_PRELOAD", PAM_WRAPPER_LIBRARY}, {"PAM_WRAPPER", "1"}, {"PAM_WRAPPER_SERVICE_DIR", directory + "/pam.d"}};
}

// The panel in a temporary working directory, stopped when this goes out of scope.
class Panel {
 public:
  Panel() {
    char name[] = "/tmp/rules-bench-XXXXXX";
    if (::mkdtemp(name) == nullptr) give_up("mkdtemp failed");
    directory_ = name;
    ::mkdir((directory_ + "/pam.d").c_str(), 0755);
    const std::string module = std::string(PAM_MATRIX_MODULE) + " passdb=" + directory_ + "/passdb";
    write_file(directory_ + "/pam.d/login", "auth required " + module + "\naccount required " + module + "\n");
    write_file(directory_ + "/passdb", std::string(USER) + ":" + PASSWORD + ":login\n");
    start();
  }
  ~Panel() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::system(("rm -rf '" + directory_ + "'").c_str());
  }
  Panel(const Panel&) = delete;
  Panel& operator=(const Panel&) = delete;

  const std::string& directory() const { return directory_; }

 private:
  void start() {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
    for (const auto& [name, value] : pam_wrapper_variables(directory_)) environment.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = FIREWALL_PANEL_BINARY;
    char* argv[] = {program.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, directory_.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "panel.stderr", O_WRONLY | O_CREAT, 0644);
    const int error = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) give_up("cannot start " + program);

    httplib::Client probe("127.0.0.1", PORT);
    for (int attempt = 0; attempt < 150; ++attempt) {
      if (probe.Get("/login")) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    give_up("the panel does not listen; see " + directory_ + "/panel.stderr");
  }

  std::string directory_;
  pid_t pid_ = -1;
};

// The session cookie of a successful sign-in.
std::string sign_in(httplib::Client& client) {
  const auto result = client.Post("/login", httplib::Params{{"username", USER}, {"password", PASSWORD}});
  if (!result || result->status != 302) give_up("sign-in failed");
  const std::string header = result->get_header_value("Set-Cookie");
  return header.substr(0, header.find(';'));
}

// Replaces the whole filter table in one iptables-restore run.
void restore_table(const std::string& directory, const std::string& rules) {
  const std::string file = directory + "/table.rules";
  write_file(file, "*filter\n" + rules + "COMMIT\n");
  if (std::system(("iptables-restore < '" + file + "'").c_str()) != 0) give_up("iptables-restore failed");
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

void run_or_give_up(const CommandVector& command) {
  const auto result = run_cmd(command);
  if (!result.ok() || result.value().exit_status != 0) give_up(command_text(command) + " failed");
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

double milliseconds_of(const std::function<void()>& work) {
  const Clock::time_point start = Clock::now();
  work();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Comparison {
  double subject_ms;
  double floor_ms;
};

// Runs both in turn `rounds` times after a short warm-up, and gives the median of each.
Comparison compare(int rounds, const std::function<void()>& subject, const std::function<void()>& floor) {
  for (int warm_up = 0; warm_up < 3; ++warm_up) {
    subject();
    floor();
  }
  std::vector<double> subjects, floors;
  for (int round = 0; round < rounds; ++round) {
    floors.push_back(milliseconds_of(floor));
    subjects.push_back(milliseconds_of(subject));
  }
  return {median(subjects), median(floors)};
}

void print_figure(const char* name, const Comparison& comparison, const char* goal, const char* floor) {
  std::printf("%s: %.3f (%s; panel %.1f ms, %s %.1f ms, medians)\n", name, comparison.subject_ms / comparison.floor_ms,
              goal, comparison.subject_ms, floor, comparison.floor_ms);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 100;
  if (rounds < 1) give_up("ROUNDS must be a positive number");
  enter_private_network();
  Panel panel;
  httplib::Client client("127.0.0.1", PORT);
  client.set_keep_alive(true);
  client.set_read_timeout(60, 0);
  // What a browser sends over plain HTTP: the panel's answers then travel gzip-compressed.
  const httplib::Headers cookie = {{"Cookie", sign_in(client)}, {"Accept-Encoding", "gzip, deflate"}};
  for (const auto& [name, value] : pam_wrapper_variables(panel.directory())) ::setenv(name.c_str(), value.c_str(), 1);

  restore_table(panel.directory(), small_table());
  std::vector<std::string> chains = {"FORWARD", "INPUT", "OUTPUT"};
  for (int c = 0; c < USER_CHAINS; ++c) chains.push_back("chain" + std::to_string(c));
  check_rules(client, cookie, chains, USER_CHAINS * RULES_PER_CHAIN);
  print_figure("GET /rules, 3 built-in + 5 user chains x 10 rules, vs the same iptables runs",
               compare(rounds, [&] { get_rules(client, cookie); }, [&] { same_runs(chains); }), "goal <= 1.10",
               "iptables -S + 8 x -L");

  restore_table(panel.directory(), large_table());
  const std::vector<std::string> large_chains = {"FORWARD", "INPUT", "OUTPUT", "large"};
  const int large_rounds = std::max(3, rounds / 10);
  check_rules(client, cookie, large_chains, LARGE_CHAIN_RULES);
  const auto large_answer = [&] { get_rules(client, cookie); };
  print_figure("GET /rules, one chain of 10,000 rules, vs a bare iptables -L of it", compare(large_rounds, large_answer, [] { list_chain("large"); }),
               "goal <= 1.15", "iptables -L large");
  print_figure("GET /rules, one chain of 10,000 rules, vs the same iptables runs", compare(large_rounds, large_answer, [&] { same_runs(large_chains); }),
               "no goal: the panel's own share", "iptables -S + 4 x -L");
  return 0;
}

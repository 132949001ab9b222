// Measures what a rule preview costs next to the one `iptables -S` run it cannot avoid, and how
// many address texts per second the address validator judges.
//
// The program moves itself into a private network namespace first, so the panel it starts, the
// tools that panel runs and the client all see a firewall of their own. It starts the panel
// built beside it (under libpam_wrapper with a one-account PAM service), signs in over
// loopback, then times POST /preview of 2 sources x 2 service entries against bare
// `iptables -S` runs, interleaved so that both see the same load on the machine. The bare runs
// get the panel's environment: the preloaded libpam_wrapper, which the panel's children inherit,
// slows every iptables run by a quarter or so, and the ratio is meant to show the panel's own
// cost, not the test PAM's.
//
//   preview_bench [ROUNDS]     (default 200)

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
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "firewall/command_runner.h"
#include "rules/validators.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int PORT = 5000;
constexpr const char* USER = "bench";
constexpr const char* PASSWORD = "bench pass";
constexpr const char* PAM_WRAPPER_LIBRARY = "/usr/lib/x86_64-linux-gnu/libpam_wrapper.so";
constexpr const char* PAM_MATRIX_MODULE = "/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so";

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
    char name[] = "/tmp/preview-bench-XXXXXX";
    if (::mkdtemp(name) == nullptr) give_up("mkdtemp failed");
    directory_ = name;
    ::mkdir((directory_ + "/pam.d").c_str(), 0755);
    const std::string module = std::string(PAM_MATRIX_MODULE) + " passdb=" + directory_ + "/passdb";
    write_file(directory_ + "/pam.d/login", "auth required " + module + "\naccount required " + module + "\n");
    write_file(directory_ + "/passdb", std::string(USER) + ":" + PASSWORD + ":login\n");
    write_file(directory_ + "/objects.json", OBJECTS);
    start();
  }
  ~Panel() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::system(("rm -rf '" + directory_ + "'").c_str());
  }
  const std::string& directory() const { return directory_; }
  Panel(const Panel&) = delete;
  Panel& operator=(const Panel&) = delete;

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

double milliseconds_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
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
  Panel panel;
  httplib::Client client("127.0.0.1", PORT);
  client.set_keep_alive(true);
  // Without it the body of a POST waits for the acknowledgement of its headers (Nagle against
  // delayed ACK), about 40 ms that no browser pays.
  client.set_tcp_nodelay(true);
  const httplib::Headers cookie = {{"Cookie", sign_in(client)}};

  for (const auto& [name, value] : pam_wrapper_variables(panel.directory())) ::setenv(name.c_str(), value.c_str(), 1);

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

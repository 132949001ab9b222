/*
 * Runs and measures benchmark subjects. BenchProcess spawns a child in its own temporary
 * directory, with stdin from /dev/null and stdout and stderr appended to files there. It polls
 * until the child answers HTTP on a port, and on destruction stops the child and deletes the
 * directory. BenchPanel writes a PAM service and password file into that directory before start.
 * wrk_requests_per_second runs wrk through run_cmd and parses its text summary, compare_per_call
 * times two functions in alternating rounds, and the print functions write figure lines.
 */
#include "bench/bench_support.h"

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
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include <httplib.h>

#include "firewall/command_runner.h"

extern char** environ;

namespace {

// BenchPanel preloads this library into the panel and points the login service at this module.
constexpr const char* PAM_WRAPPER_LIBRARY = "/usr/lib/x86_64-linux-gnu/libpam_wrapper.so";
constexpr const char* PAM_MATRIX_MODULE = "/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so";

std::string make_temporary_directory() {
  // mkdtemp replaces the trailing XXXXXX in place, so the array must be writable, and its final
  // name is what gets returned.
  char name[] = "/tmp/firewall-panel-bench-XXXXXX";
  if (::mkdtemp(name) == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  return name;
}

bool port_accepts(int port) {
  httplib::Client client("127.0.0.1", port);
  // The 200 ms connect timeout keeps each poll in start short. Any HTTP answer, whatever its
  // status, counts as ready; only a failed connection or read gives false.
  client.set_connection_timeout(0, 200000);
  return static_cast<bool>(client.Get("/__ready"));
}

}  // namespace

void enter_private_network() {
  // The new namespace starts with loopback down, hence the ip command after it.
  if (::unshare(CLONE_NEWNET) != 0) {
    std::perror("cannot enter a private network namespace (run as root)");
    std::exit(1);
  }
  if (std::system("ip link set lo up") != 0) {
    std::cerr << "cannot bring up the loopback interface" << std::endl;
    std::exit(1);
  }
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  // An even count averages the two middle values, so {1, 2, 3, 4} gives 2.5. An empty vector must
  // not be passed, since values[middle - 1] would read before the start.
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

BenchProcess::BenchProcess(std::vector<std::string> command, std::map<std::string, std::string> environment)
    : command_(std::move(command)), environment_(std::move(environment)), directory_(make_temporary_directory()) {}

BenchProcess::~BenchProcess() {
  stop();
  // stop comes first so the child is gone before its working directory is removed.
  std::filesystem::remove_all(directory_);
}

void BenchProcess::write_file(const std::string& name, const std::string& content) const {
  std::ofstream(path(name), std::ios::binary | std::ios::trunc) << content;
}

bool BenchProcess::start(int port) {
  std::map<std::string, std::string> variables;
  // Copies this process's environment, then lets environment_ override it by name. Because the map
  // is keyed by name, the result is sorted and each name appears once.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::size_t equals = text.find('=');
    variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : environment_) variables[name] = value;
  std::vector<std::string> entries;
  for (const auto& [name, value] : variables) entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  // These pointers point into entries and command_, which must stay alive and unchanged until
  // posix_spawn returns.
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (std::string& element : command_) argv.push_back(element.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in order, so the chdir makes the stdout and stderr files below land in the
  // temporary directory.
  posix_spawn_file_actions_addchdir_np(&actions, directory_.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "stdout", O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "stderr", O_WRONLY | O_CREAT | O_APPEND, 0644);
  // posix_spawn does not search PATH, so command_[0] must be a path to the program.
  const int error = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    std::cerr << "cannot start " << argv[0] << ": " << std::strerror(error) << std::endl;
    // After a failed spawn, pid_ is reset so that stop sees no child.
    pid_ = -1;
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    int status;
    // With WNOHANG, waitpid returns pid_ only once the child has exited. That reaps the child, and
    // its stderr file is printed as the reason.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      std::cerr << command_[0] << " ended at start:\n" << std::ifstream(path("stderr")).rdbuf() << std::endl;
      return false;
    }
    if (port_accepts(port)) return true;
    // Each poll costs up to the 200 ms connect timeout plus this 20 ms pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // On timeout the child is left running with pid_ set; stop or the destructor ends it.
  std::cerr << command_[0] << " does not listen on port " << port << std::endl;
  return false;
}

void BenchProcess::stop() {
  // Covers a child never started or already reaped, so repeated calls do nothing.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // Gives the child about five seconds (500 polls of 10 ms) to exit after SIGTERM before SIGKILL.
  for (int i = 0; i < 500; ++i) {
    int status;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

long BenchProcess::peak_resident_kib() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The line reads like "VmHWM:    1234 kB"; strtol skips the blanks after the label and stops
    // at the unit.
    if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  // Also the result when there is no child, since /proc/-1/status does not exist.
  return -1;
}

BenchPanel::BenchPanel() : BenchProcess({FIREWALL_PANEL_BINARY}) {
  // These variables reach the child only when start merges environment_ into its environment.
  set_environment("LD_PRELOAD", PAM_WRAPPER_LIBRARY);
  set_environment("PAM_WRAPPER", "1");
  set_environment("PAM_WRAPPER_SERVICE_DIR", path("pam.d"));
  ::mkdir(path("pam.d").c_str(), 0755);
  const std::string module = std::string(PAM_MATRIX_MODULE) + " passdb=" + path("passdb");
  // pam_wrapper reads services from PAM_WRAPPER_SERVICE_DIR, so this file is the "login" service,
  // checking both auth and account against passdb.
  write_file("pam.d/login", "auth required " + module + "\naccount required " + module + "\n");
  write_file("passdb", std::string(BENCH_USER) + ":" + BENCH_PASSWORD + ":login\n");
}

std::string BenchPanel::sign_in(int port) const {
  httplib::Client client("127.0.0.1", port);
  const std::string body = std::string("username=") + BENCH_USER + "&password=" + BENCH_PASSWORD;
  auto result = client.Post("/login", body, "application/x-www-form-urlencoded");
  // Sign-in must answer with a 302 redirect; any other status or a transport error gives an empty
  // cookie.
  if (!result || result->status != 302) {
    std::cerr << "sign-in failed: " << (result ? std::to_string(result->status) : httplib::to_string(result.error()))
              << std::endl;
    return "";
  }
  const std::string header = result->get_header_value("Set-Cookie");
  // Keeps only the name=value pair before the first ';', dropping attributes such as Path.
  return header.substr(0, header.find(';'));
}

double wrk_requests_per_second(const WrkRun& run) {
  CommandVector command = {"wrk", "--threads", "2", "--connections", std::to_string(run.connections),
                           "--duration", std::to_string(run.seconds) + "s"};
  for (const std::string& header : run.headers) {
    command.push_back("--header");
    command.push_back(header);
  }
  if (!run.script.empty()) {
    command.push_back("--script");
    command.push_back(run.script);
  }
  command.push_back(run.url);
  // Allows 30 s beyond the run for wrk to start and finish.
  auto result = run_cmd(command, std::chrono::seconds(run.seconds + 30));
  if (!result.ok()) {
    std::cerr << "wrk: " << result.failure().description << std::endl;
    return -1;
  }
  const std::string& output = result.value().standard_output;
  // A line reporting non-2xx or 3xx responses fails the run just like a nonzero exit status.
  if (result.value().exit_status != 0 || output.find("Non-2xx or 3xx responses") != std::string::npos) {
    std::cerr << "wrk " << run.url << ":\n" << output << result.value().standard_error << std::endl;
    return -1;
  }
  // Socket errors are shown but do not fail the run.
  if (output.find("Socket errors") != std::string::npos) std::cerr << "wrk " << run.url << ":\n" << output;
  // "  23507 requests in 3.08s, 54.68MB read"
  double requests = 0, amount = 0;
  char unit[8] = "";
  const std::size_t summary = output.find(" requests in ");
  // The scan starts at the beginning of the summary line, found from the newline before it. If the
  // summary is the first line, rfind gives npos and npos + 1 wraps to 0. %*[^,] skips the elapsed
  // time, and the unit is limited to 7 characters for its 8-byte buffer.
  if (summary == std::string::npos ||
      std::sscanf(output.c_str() + output.rfind('\n', summary) + 1, "%lf requests in %*[^,], %lf%7[KMGTB]", &requests,
                  &amount, unit) != 3) {
    std::cerr << "wrk " << run.url << ": cannot read the summary:\n" << output << std::endl;
    return -1;
  }
  const std::string units = unit;
  // Example: 54.68MB over 23507 requests is 54.68 × 1048576 / 23507, about 2439 bytes per answer.
  const double scale = units == "KB" ? 1024.0 : units == "MB" ? 1048576.0 : units == "GB" ? 1073741824.0 : 1.0;
  // The 0.99 factor allows for wrk rounding the amount to two decimals.
  if (amount * scale / requests < 0.99 * static_cast<double>(run.least_bytes_per_answer)) {
    std::cerr << "wrk " << run.url << ": answers of " << amount * scale / requests << " bytes, expected at least "
              << run.least_bytes_per_answer << std::endl;
    return -1;
  }
  const std::size_t found = output.find("Requests/sec:");
  if (found == std::string::npos) return -1;
  // strtod skips the blanks after the label.
  return std::strtod(output.c_str() + found + std::strlen("Requests/sec:"), nullptr);
}

Comparison compare_per_call(const std::function<void()>& subject, const std::function<void()>& floor, int rounds,
                            int calls) {
  auto time_round = [calls](const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) work();
    // Mean seconds per call within one round.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / calls;
  };
  // One untimed call each, so that first-call costs do not land in the first round.
  subject();
  floor();
  std::vector<double> subject_times, floor_times;
  // Subject and floor take turns within each round, and medians rather than means keep an outlying
  // round from swaying the result.
  for (int round = 0; round < rounds; ++round) {
    subject_times.push_back(time_round(subject));
    floor_times.push_back(time_round(floor));
  }
  return {median(subject_times), median(floor_times)};
}

void print_figure(const std::string& name, double value, const std::string& goal) {
  std::printf("%s: %.2f (%s)\n", name.c_str(), value, goal.c_str());
  std::fflush(stdout);
}

void print_comparison(const std::string& name, const Comparison& comparison, const std::string& goal,
                      const std::string& floor) {
  // snprintf cuts the detail at 255 characters when goal or floor is long.
  char detail[256];
  std::snprintf(detail, sizeof detail, "%s; panel %.1f ms, %s %.1f ms, medians", goal.c_str(),
                comparison.subject_seconds * 1e3, floor.c_str(), comparison.floor_seconds * 1e3);
  // The ratio is subject over floor, so a value above 1 means the subject takes longer per call.
  print_figure(name, comparison.ratio(), detail);
}

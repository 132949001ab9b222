#ifndef FIREWALL_PANEL_BENCH_BENCH_SUPPORT_H_
#define FIREWALL_PANEL_BENCH_BENCH_SUPPORT_H_

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

// What the benchmark programs share. Each program first moves into a private network
// namespace, starts the real panel, measures something against a floor in the same run and
// prints one figure line per measurement:
//
//     name: value (goal ...)
//
// scripts/bench collects these lines from every bench program into one table.

inline constexpr const char* BENCH_USER = "admin";
inline constexpr const char* BENCH_PASSWORD = "bench-pass";

// Moves this process into a private network namespace with only its loopback interface up, so
// the tables a benchmark fills and the panel it starts never touch the host's firewall. Exits
// when that fails (it needs root).
void enter_private_network();

// A child program started in a fresh temporary working directory, stopped (SIGTERM, then
// SIGKILL) and its directory removed when the object goes.
class BenchProcess {
 public:
  BenchProcess(std::vector<std::string> command, std::map<std::string, std::string> environment = {});
  ~BenchProcess();
  BenchProcess(const BenchProcess&) = delete;
  BenchProcess& operator=(const BenchProcess&) = delete;

  // Starts the program and waits until 127.0.0.1:`port` accepts connections; false (with the
  // reason on standard error) when the program ends first or does not listen within 15 s.
  bool start(int port);
  void stop();

  pid_t pid() const { return pid_; }
  // The variables the program gets on top of this process's environment.
  const std::map<std::string, std::string>& environment() const { return environment_; }
  const std::string& directory() const { return directory_; }
  std::string path(const std::string& name) const { return directory_ + "/" + name; }
  void write_file(const std::string& name, const std::string& content) const;
  // VmHWM of /proc/PID/status: the peak resident memory so far, in KiB (-1 when unknown).
  long peak_resident_kib() const;

 protected:
  void set_environment(const std::string& name, const std::string& value) { environment_[name] = value; }

 private:
  std::vector<std::string> command_;
  std::map<std::string, std::string> environment_;
  std::string directory_;
  pid_t pid_ = -1;
};

// The panel (the release build beside the bench programs) under libpam_wrapper with a PAM
// service "login" that knows BENCH_USER, so sign-in goes through the real libpam.
class BenchPanel : public BenchProcess {
 public:
  BenchPanel();
  // Signs in with BENCH_USER and gives the value for a Cookie header; empty on failure.
  std::string sign_in(int port = 5000) const;
};

// One load run of `wrk`: `connections` keep-alive connections on 2 threads for `seconds`.
struct WrkRun {
  std::string url;
  std::vector<std::string> headers;  // extra header lines, such as "Cookie: ..."
  std::string script;                // a Lua script (method, body), or empty for GET
  int connections = 16;
  int seconds = 3;
  // The least an answer can weigh, headers included: wrk counts a redirect (say, to the sign-in
  // page) as a success, so a run whose answers are lighter than this fails.
  std::size_t least_bytes_per_answer = 0;
};
// Gives the requests per second; -1 (with the reason on standard error) when wrk fails, any
// answer is not 2xx/3xx, or the answers weigh less than expected.
double wrk_requests_per_second(const WrkRun& run);

// Calls `subject` and `floor` once each untimed, then times them in alternating rounds of `calls`
// calls each, so that both meet the same load of the machine, and gives the median seconds per
// call of each.
struct Comparison {
  double subject_seconds = 0;
  double floor_seconds = 0;
  double ratio() const { return subject_seconds / floor_seconds; }
};
Comparison compare_per_call(const std::function<void()>& subject, const std::function<void()>& floor, int rounds,
                            int calls);

// The median of `values` (not empty).
double median(std::vector<double> values);

// Prints one figure line: "name: value (goal)". The value is printed with two decimals.
void print_figure(const std::string& name, double value, const std::string& goal);

// Prints the figure line of a comparison: its ratio, then `goal` and both times in milliseconds,
// the floor's under the name `floor`.
void print_comparison(const std::string& name, const Comparison& comparison, const std::string& goal,
                      const std::string& floor);

#endif  // FIREWALL_PANEL_BENCH_BENCH_SUPPORT_H_

#include "firewall/command_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "app/text.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Owns the spawn attributes and file actions for one run.
class SpawnSetup {
 public:
  SpawnSetup(int stdout_fd, int stderr_fd) {
    posix_spawn_file_actions_init(&actions_);
    posix_spawn_file_actions_adddup2(&actions_, stdout_fd, 1);
    posix_spawn_file_actions_adddup2(&actions_, stderr_fd, 2);
    // Nothing but 0, 1 and 2 reaches the tool: the server's sockets are not close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&actions_, 3);

    posix_spawnattr_init(&attributes_);
    sigset_t all_signals, no_signals;
    sigfillset(&all_signals);
    sigemptyset(&no_signals);
    posix_spawnattr_setsigdefault(&attributes_, &all_signals);
    posix_spawnattr_setsigmask(&attributes_, &no_signals);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

struct Pipe {
  int read_end = -1;
  int write_end = -1;
  ~Pipe() {
    if (read_end >= 0) ::close(read_end);
    if (write_end >= 0) ::close(write_end);
  }
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read_end = fds[0];
    write_end = fds[1];
    return true;
  }
  void close_write_end() {
    ::close(write_end);
    write_end = -1;
  }
};

std::string normalise_line_ends(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Reads both pipes until both are at their end or the deadline passes. True when both ended.
bool drain(Pipe& out, Pipe& err, std::string& out_text, std::string& err_text, Clock::time_point deadline) {
  pollfd fds[2] = {{out.read_end, POLLIN, 0}, {err.read_end, POLLIN, 0}};
  std::string* texts[2] = {&out_text, &err_text};
  int open_count = 2;
  char buffer[65536];
  while (open_count > 0) {
    const int wait = remaining_ms(deadline);
    if (wait == 0) return false;
    const int ready = ::poll(fds, 2, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        fds[i].fd = -1;
        --open_count;
      } else {
        texts[i]->append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  return true;
}

// Waits for the child until the deadline. True with `status` set when it exited in time.
bool wait_until(pid_t pid, int& status, Clock::time_point deadline) {
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return true;
    if (done < 0 && errno != EINTR) return true;  // nothing left to wait for
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::string command_text(const CommandVector& command) {
  std::string text;
  for (const std::string& element : command) {
    if (!text.empty()) text.push_back(' ');
    text += element;
  }
  return text;
}

Outcome<CommandResult> run_cmd(const CommandVector& command, std::chrono::milliseconds timeout) {
  const std::string program = command.empty() ? std::string() : command.front();
  const auto deadline = Clock::now() + timeout;
  Pipe out, err;
  if (command.empty() || !out.open() || !err.open())
    return Failure{FailureKind::start, "Cannot run " + program + ": " + std::strerror(errno)};

  std::vector<char*> argv;
  for (const std::string& element : command) argv.push_back(const_cast<char*>(element.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  {
    SpawnSetup setup(out.write_end, err.write_end);
    const int error = ::posix_spawnp(&pid, program.c_str(), setup.actions(), setup.attributes(), argv.data(), environ);
    if (error != 0) return Failure{FailureKind::start, "Cannot run " + program + ": " + std::strerror(error)};
  }
  out.close_write_end();
  err.close_write_end();

  std::string out_text, err_text;
  int status = 0;
  if (!drain(out, err, out_text, err_text, deadline) || !wait_until(pid, status, deadline)) {
    kill_and_reap(pid);
    return Failure{FailureKind::timeout, "Command timed out after " + std::to_string(timeout.count() / 1000) +
                                             " seconds: " + command_text(command)};
  }
  if (!is_valid_utf8(out_text) || !is_valid_utf8(err_text))
    return Failure{FailureKind::decoding, "Output of " + program + " is not valid UTF-8 text"};

  CommandResult result;
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : (WIFSIGNALED(status) ? -WTERMSIG(status) : 1);
  result.standard_output = normalise_line_ends(out_text);
  result.standard_error = normalise_line_ends(err_text);
  return result;
}

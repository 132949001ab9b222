#include "firewall/command_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

    // The server ignores SIGPIPE and its threads may block signals; the tool starts clean.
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

class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Both ends are close-on-exec, so a run started at the same time by another thread cannot
// inherit them; the child gets its write end through dup2, which clears the flag.
struct Pipe {
  Descriptor read_end;
  Descriptor write_end;

  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
    return true;
  }
};

// A started child. Until it has been reaped, destruction kills and reaps it, so no path out
// of run_cmd (time-out, exception) leaves a zombie or a stray process behind.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid), exit_watch_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
  ~Child() {
    if (reaped_) return;
    ::kill(pid_, SIGKILL);
    int status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Readable once the child has exited; -1 when the kernel gave no descriptor for it.
  int exit_watch() const { return exit_watch_.get(); }

  // Reaps the child once exit_watch() is readable and gives its wait status. Should the exit
  // status be lost (someone else reaped the child), the run counts as failed, never as a success.
  int reap() {
    int status;
    pid_t done;
    do {
      done = ::waitpid(pid_, &status, 0);
    } while (done < 0 && errno == EINTR);
    reaped_ = true;
    return done == pid_ ? status : W_EXITCODE(255, 0);
  }

 private:
  const pid_t pid_;
  Descriptor exit_watch_;
  bool reaped_ = false;
};

int milliseconds_until(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Reads both outputs and waits for the child's exit together, until all three are over or the
// deadline passes. True, with `status` set, when everything ended in time.
bool collect(Child& child, Pipe& out, Pipe& err, std::string& out_text, std::string& err_text, int& status,
             Clock::time_point deadline) {
  pollfd watched[3] = {{out.read_end.get(), POLLIN, 0}, {err.read_end.get(), POLLIN, 0},
                       {child.exit_watch(), POLLIN, 0}};
  std::string* texts[2] = {&out_text, &err_text};
  bool exited = false;
  char buffer[65536];
  while (watched[0].fd >= 0 || watched[1].fd >= 0 || !exited) {
    const int ready = ::poll(watched, 3, milliseconds_until(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    for (int i = 0; i < 2; ++i) {
      if (watched[i].fd < 0 || watched[i].revents == 0) continue;
      const ssize_t count = ::read(watched[i].fd, buffer, sizeof buffer);
      if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (count <= 0) {
        watched[i].fd = -1;
      } else {
        texts[i]->append(buffer, static_cast<std::size_t>(count));
      }
    }
    if (watched[2].revents != 0) {
      status = child.reap();
      exited = true;
      watched[2].fd = -1;
    }
  }
  return true;
}

// In place: the text only ever gets shorter, and most outputs hold no carriage return at all.
void normalise_line_ends(std::string& text) {
  std::size_t write = text.find('\r');
  if (write == std::string::npos) return;
  for (std::size_t read = write; read < text.size(); ++read) {
    if (text[read] == '\r') {
      text[write++] = '\n';
      if (read + 1 < text.size() && text[read + 1] == '\n') ++read;
    } else {
      text[write++] = text[read];
    }
  }
  text.resize(write);
}

std::string duration_text(std::chrono::milliseconds duration) {
  if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + " seconds";
  return std::to_string(duration.count()) + " milliseconds";
}

Failure start_failure(const std::string& program, int error) {
  return Failure{FailureKind::start, "Cannot run " + program + ": " + std::strerror(error)};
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
  const auto deadline = Clock::now() + timeout;
  if (command.empty()) return Failure{FailureKind::start, "Cannot run an empty command"};
  const std::string& program = command.front();
  Pipe out, err;
  if (!out.open() || !err.open()) return start_failure(program, errno);

  std::vector<char*> argv;
  for (const std::string& element : command) argv.push_back(const_cast<char*>(element.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  {
    SpawnSetup setup(out.write_end.get(), err.write_end.get());
    const int error = ::posix_spawnp(&pid, program.c_str(), setup.actions(), setup.attributes(), argv.data(), environ);
    if (error != 0) return start_failure(program, error);
  }
  Child child(pid);
  if (child.exit_watch() < 0) return start_failure(program, errno);  // ~Child kills and reaps
  out.write_end.reset();
  err.write_end.reset();

  std::string out_text, err_text;
  int status = 0;
  if (!collect(child, out, err, out_text, err_text, status, deadline))
    return Failure{FailureKind::timeout,
                   "Command did not finish within " + duration_text(timeout) + ": " + command_text(command)};
  if (!is_valid_utf8(out_text) || !is_valid_utf8(err_text))
    return Failure{FailureKind::decoding, "Output of " + command_text(command) + " is not valid UTF-8 text"};

  normalise_line_ends(out_text);
  normalise_line_ends(err_text);
  CommandResult result;
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  result.standard_output = std::move(out_text);
  result.standard_error = std::move(err_text);
  return result;
}

/*
 * Tests run_cmd and command_text by starting real programs, mostly through sh and common tools.
 * They cover non-zero and signal exits, start failures, argument passing, line-end conversion,
 * UTF-8 checking, large output on both pipes, descriptor and signal inheritance, deadlines and
 * concurrent use. Many tests end by checking that the test process has no child left, running or
 * unreaped, which is how the runner's reaping promise is observed. The helpers wrap a run that
 * must succeed and a temporary directory that is removed when it goes out of scope.
 */
#include "firewall/command_runner.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// A runner failure becomes a test failure that names the command and the description. An empty
// result is then given, so the caller can still compare fields.
CommandResult run_ok(const CommandVector& command) {
  auto result = run_cmd(command);
  EXPECT_TRUE(result.ok()) << command_text(command) << ": " << (result.ok() ? "" : result.failure().description);
  return result.ok() ? result.value() : CommandResult{};
}

// The script is one argument after -c, so the shell, not the runner, reads its quoting and
// redirections.
CommandResult run_shell(const std::string& script) { return run_ok({"sh", "-c", script}); }

// True when this process has no child left, running or unreaped.
bool no_child_left() {
  int status;
  // With pid -1 and WNOHANG, waitpid returns 0 while a child still runs and a pid for an unreaped
  // one. Only a failure with ECHILD means there is none.
  return ::waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

std::string read_file(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    // mkdtemp rewrites the trailing X characters in place, so the template must be a writable
    // array.
    char name[] = "/tmp/command-runner-test-XXXXXX";
    path_ = ::mkdtemp(name);
  }
  ~TemporaryDirectory() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(RunCmd, NonZeroExitIsAResultWithBothOutputsUntrimmed) {
  const CommandResult result = run_shell("printf ' out '; printf 'iptables: No chain by that name.\\n' >&2; exit 1");
  EXPECT_EQ(1, result.exit_status);
  EXPECT_EQ(" out ", result.standard_output);
  EXPECT_EQ("iptables: No chain by that name.\n", result.standard_error);
  EXPECT_TRUE(no_child_left());
}

TEST(RunCmd, AnEndBySignalIsANonZeroStatus) {
  // The shell sends SIGKILL to itself, and the runner reports that as the negated signal number
  // rather than as a failure.
  EXPECT_EQ(-SIGKILL, run_shell("kill -9 $$").exit_status);
}

TEST(RunCmd, ProgramsThatCannotStartGiveAStartFailure) {
  TemporaryDirectory directory;
  const std::string not_executable = directory.path() + "/tool";
  // The file has a shebang line, but mode 0644 has no execute bit, so it exists yet cannot be
  // started.
  std::ofstream(not_executable) << "#!/bin/sh\nexit 0\n";
  ::chmod(not_executable.c_str(), 0644);
  // The cases are a name not expected on PATH, a file without execute permission, a directory, and
  // an empty vector that has no program to look up.
  const CommandVector cases[] = {
      {"firewall-panel-no-such-program"},
      {not_executable},
      {directory.path()},
      {},
  };
  for (const CommandVector& command : cases) {
    auto result = run_cmd(command);
    ASSERT_FALSE(result.ok()) << command_text(command);
    EXPECT_EQ(FailureKind::start, result.failure().kind) << command_text(command);
    EXPECT_FALSE(result.failure().description.empty());
  }
  EXPECT_TRUE(no_child_left());
}

TEST(RunCmd, EveryArgumentReachesTheProgramAsOneArgumentUnchanged) {
  // Each element holds something a shell would split, expand, redirect or quote. Each bracketed
  // copy shows that the element arrived as exactly one argument, the empty one included.
  const CommandVector arguments = {"a b",    "x;rm -rf /", "'single'", "\"double\"", "-N",     "--flush",
                                   "$HOME",  "*",          "`id`",     "a\tb\nc",    "",       "caf\xc3\xa9",
                                   "> out",  "\\",         "|",        "&&",         "-F INPUT"};
  // printf reuses its format for every remaining argument, so N arguments give N bracketed copies
  // in order.
  CommandVector command = {"printf", "[%s]"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  std::string expected;
  for (const std::string& argument : arguments) expected += "[" + argument + "]";
  EXPECT_EQ(expected, run_ok(command).standard_output);
}

TEST(RunCmd, LineEndsBecomeLineFeedsInBothOutputs) {
  // Both CR LF and a lone CR become one LF. For example, "c\r\r\n" gives "c\n\n": the first CR is
  // lone and the second starts a pair.
  const CommandResult result = run_shell("printf 'a\\r\\nb\\rc\\r\\r\\n\\n'; printf 'e\\r\\n\\r' >&2");
  EXPECT_EQ("a\nb\nc\n\n\n", result.standard_output);
  EXPECT_EQ("e\n\n", result.standard_error);
}

TEST(RunCmd, OutputThatIsNotUtf8IsADecodingFailure) {
  // One script writes its invalid bytes to standard output and the other to standard error, so
  // each stream is checked on its own.
  for (const char* script : {"printf 'ok \\377'", "printf '\\303' >&2"}) {
    auto result = run_cmd({"sh", "-c", script});
    ASSERT_FALSE(result.ok()) << script;
    EXPECT_EQ(FailureKind::decoding, result.failure().kind) << script;
  }
}

TEST(RunCmd, MuchOutputOnBothPipesCannotStall) {
  // Far more than a pipe holds goes to standard error before anything goes to standard output.
  const CommandResult result =
      run_shell("head -c 1000000 /dev/zero | tr '\\0' e >&2; head -c 1000000 /dev/zero | tr '\\0' o");
  // The child blocks writing standard error until that pipe is drained. Reading both pipes
  // together is what lets each million-byte stream complete.
  EXPECT_EQ(std::string(1000000, 'o'), result.standard_output);
  EXPECT_EQ(std::string(1000000, 'e'), result.standard_error);
}

TEST(RunCmd, TheChildInheritsOnlyTheStandardDescriptors) {
  // This descriptor is opened without O_CLOEXEC, so it would pass through exec unless the runner
  // closes it. A value of at least 3 confirms it is not a standard one.
  const int inheritable = ::open("/dev/null", O_RDONLY);  // deliberately not close-on-exec
  ASSERT_GE(inheritable, 3);
  // The shell lists its own descriptors from a child of its own, so the listing holds no
  // descriptor that the listing program itself opened.
  const CommandResult result = run_shell("ls /proc/$$/fd");
  ::close(inheritable);
  EXPECT_EQ("0\n1\n2\n", result.standard_output);
}

TEST(RunCmd, TheChildStartsWithDefaultSignalsAndAnEmptyMask) {
  // SIGPIPE is ignored and SIGUSR1 is blocked in this thread before the run, so the child's status
  // shows whether the runner resets both. The old settings are restored before any assertion can
  // return early.
  struct sigaction ignore = {}, previous_action = {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous_action);
  sigset_t blocked, previous_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &previous_mask);

  const CommandResult result = run_ok({"grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"});

  ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  ::sigaction(SIGPIPE, &previous_action, nullptr);
  // glibc's spawn leaves its own internal signals (32 and 33) ignored; 1 to 31 must be default.
  const std::string& status = result.standard_output;
  ASSERT_EQ(0u, status.find("SigBlk:\t0000000000000000\nSigIgn:\t")) << status;
  // The hex mask after the last tab is SigIgn. In these masks bit N-1 stands for signal N, so the
  // low 31 bits cover signals 1 to 31.
  const unsigned long long ignored = std::stoull(status.substr(status.rfind('\t') + 1), nullptr, 16);
  EXPECT_EQ(0u, ignored & 0x7FFFFFFFull) << status;
}

TEST(RunCmd, ARunPastTheDeadlineIsKilledReapedAndATimeOut) {
  TemporaryDirectory directory;
  const std::string pid_file = directory.path() + "/pid";
  const struct {
    const char* name;
    std::string script;
  } cases[] = {
      {"still running", "echo $$ > " + pid_file + "; echo partial; exec sleep 30"},
      {"outputs closed", "echo $$ > " + pid_file + "; exec >&- 2>&-; exec sleep 30"},
  };
  // The first case still holds its pipes open. The second has closed both outputs but not exited.
  // The deadline must apply in both, since the runner waits for the exit and for the end of both
  // pipes.
  for (const auto& c : cases) {
    const auto start = Clock::now();
    auto result = run_cmd({"sh", "-c", c.script}, milliseconds(300));
    const auto elapsed = Clock::now() - start;
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(FailureKind::timeout, result.failure().kind) << c.name;
    EXPECT_GE(elapsed, milliseconds(300)) << c.name;
    EXPECT_LT(elapsed, milliseconds(3000)) << c.name;
    // The shell writes its own pid and then execs, which keeps that pid, so the file names the
    // killed sleep. kill with signal 0 fails once that process has been reaped.
    const pid_t child = std::atoi(read_file(pid_file).c_str());
    ASSERT_GT(child, 0) << c.name;
    EXPECT_NE(0, ::kill(child, 0)) << c.name << ": the child still exists";
    EXPECT_TRUE(no_child_left()) << c.name;
  }
}

TEST(RunCmd, AnOutputHeldOpenByAGrandchildEndsAtTheDeadline) {
  // The program exits at once, but what it left behind keeps its standard output open.
  const auto start = Clock::now();
  // The background sleep inherits the output pipe and outlives the shell, so end of file would
  // come only after 3 seconds. The 2500 ms bound shows the deadline ended the wait.
  auto result = run_cmd({"sh", "-c", "sleep 3 & exit 0"}, milliseconds(300));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(FailureKind::timeout, result.failure().kind);
  EXPECT_LT(Clock::now() - start, milliseconds(2500));
  EXPECT_TRUE(no_child_left());
}

TEST(RunCmd, ManyThreadsRunAtOnce) {
  constexpr int THREADS = 8;
  constexpr int RUNS = 10;
  std::vector<std::thread> threads;
  std::vector<int> mismatches(THREADS, 0);
  for (int t = 0; t < THREADS; ++t) {
    // Each thread writes only its own counter, so the vector needs no lock.
    threads.emplace_back([t, &mismatches] {
      for (int i = 0; i < RUNS; ++i) {
        const std::string word = std::to_string(t) + "-" + std::to_string(i);
        // The word reaches the script as $1 after the $0 argument "sh". Each child's output is
        // therefore unique, and exit 3 shows that statuses are not mixed between concurrent
        // children.
        auto result = run_cmd({"sh", "-c", "printf %s \"$1\"; printf %s \"$1\" >&2; exit 3", "sh", word});
        if (!result.ok() || result.value().standard_output != word || result.value().standard_error != word ||
            result.value().exit_status != 3)
          ++mismatches[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(std::vector<int>(THREADS, 0), mismatches);
  EXPECT_TRUE(no_child_left());
}

TEST(CommandText, JoinsWithSingleBlanksWithoutQuoting) {
  // The blank inside "my chain" is not quoted, so the text cannot be split back into the same
  // vector.
  EXPECT_EQ("iptables -A my chain -j ACCEPT", command_text({"iptables", "-A", "my chain", "-j", "ACCEPT"}));
  EXPECT_EQ("", command_text({}));
}

}  // namespace

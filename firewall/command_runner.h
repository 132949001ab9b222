#ifndef FIREWALL_PANEL_FIREWALL_COMMAND_RUNNER_H_
#define FIREWALL_PANEL_FIREWALL_COMMAND_RUNNER_H_

#include <chrono>
#include <string>
#include <vector>

#include "app/outcome.h"

// Runs the host's tools (iptables, hostname) as child processes.
//
// The vector is run without a shell: its first element is looked up on PATH and every further
// element reaches the program as one argument, unaltered. The child gets the panel's standard
// input and environment, default signal handling with no signal blocked, and no other
// descriptor of the panel. Both outputs are read together
// until the end, so neither pipe can stall. If the program has not exited with both pipes at
// their end 10 seconds after the start, it is killed (SIGKILL), reaped and a `timeout` failure
// is given. A non-zero exit status is a result, not a failure of the runner. Safe to call from
// any number of request threads at once; every child is reaped.

using CommandVector = std::vector<std::string>;

struct CommandResult {
  int exit_status = 0;          // 0 on success; -N when the program was ended by signal N
  std::string standard_output;  // CR LF and lone CR turned into LF, nothing trimmed
  std::string standard_error;   // likewise
};

inline constexpr std::chrono::milliseconds COMMAND_TIMEOUT{10000};

// Gives the result, or a Failure of kind `start` (the program cannot be started), `timeout`
// or `decoding` (an output is not valid UTF-8).
Outcome<CommandResult> run_cmd(const CommandVector& command,
                               std::chrono::milliseconds timeout = COMMAND_TIMEOUT);

// The vector's elements joined by single blanks, without quoting, as the page shows commands.
std::string command_text(const CommandVector& command);

#endif  // FIREWALL_PANEL_FIREWALL_COMMAND_RUNNER_H_

#ifndef FIREWALL_PANEL_FIREWALL_CHANGING_COMMAND_H_
#define FIREWALL_PANEL_FIREWALL_CHANGING_COMMAND_H_

#include <httplib.h>

#include "firewall/command_runner.h"

// Runs a command that changes the firewall (-N, -F, -X) for an endpoint. True when it exited 0.
// Otherwise the 500 answer has been given: the tool's standard error, unaltered, for a refusal,
// or the run failure's description; the caller stops there.
bool run_changing_command(const CommandVector& command, httplib::Response& response);

#endif  // FIREWALL_PANEL_FIREWALL_CHANGING_COMMAND_H_

/*
 * A run failure and a non-zero exit both send the 500 answer here, so callers only have to check
 * the result and return.
 */
#include "firewall/changing_command.h"

#include "web/http_io.h"

bool run_changing_command(const CommandVector& command, httplib::Response& response) {
  auto result = run_cmd(command);
  if (!result.ok()) {
    send_error(response, 500, result.failure().description);
    return false;
  }
  if (result.value().exit_status != 0) {
    send_error(response, 500, result.value().standard_error);
    return false;
  }
  return true;
}

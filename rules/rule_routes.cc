/*
 * Registers the three rule endpoints. /preview and /add share one build step that composes
 * iptables commands from the form and the object store, and that step answers any refusal or
 * failure itself. /preview returns the command texts; /add runs them in order and sorts each by
 * its exit status. /delete vets the chain name, checks it against the chains the tool lists now,
 * and requires a digit-only rule number before it runs one delete command. The handlers capture
 * the store by reference, so it must outlive the route table's use.
 */
#include "rules/rule_routes.h"

#include <string>
#include <vector>

#include "firewall/chains.h"
#include "firewall/command_runner.h"
#include "rules/rule_builder.h"
#include "rules/validators.h"

namespace {

// Only a decoding failure is answered 400; every other failure kind is answered 500.
int failure_status(const Failure& failure) { return failure.kind == FailureKind::decoding ? 400 : 500; }

// The empty text also yields true, which is why delete_rule tests emptiness on its own before
// calling this.
bool all_ascii_digits(const std::string& text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Gives the commands, or answers the refusal or failure of the build and gives nothing.
std::optional<std::vector<CommandVector>> build_or_answer(const Form& form, ObjectStore& store,
                                                          httplib::Response& response) {
  Composition<std::vector<CommandVector>> commands = build_iptables_commands(form, store);
  if (commands.refused()) {
    send_error(response, 400, commands.error().message);
    return std::nullopt;
  }
  if (commands.failed()) {
    send_error(response, failure_status(commands.failure()), commands.failure().description);
    return std::nullopt;
  }
  // Called on an rvalue, so the list is moved out of the composition rather than copied.
  return std::move(commands).value();
}

void preview_rule(const Form& form, ObjectStore& store, httplib::Response& response) {
  const auto commands = build_or_answer(form, store, response);
  if (!commands) return;
  nlohmann::json texts = nlohmann::json::array();
  for (const CommandVector& command : *commands) texts.push_back(command_text(command));
  send_json(response, 200, {{"commands", texts}});
}

void add_rule(const Form& form, ObjectStore& store, httplib::Response& response) {
  const auto commands = build_or_answer(form, store, response);
  if (!commands) return;
  nlohmann::json created = nlohmann::json::array();
  nlohmann::json errors = nlohmann::json::array();
  for (const CommandVector& command : *commands) {
    const Outcome<CommandResult> result = run_cmd(command);
    // The rules appended so far stay; the answer names only the failure that stopped the run.
    if (!result.ok()) return send_error(response, failure_status(result.failure()), result.failure().description);
    // A nonzero exit is a refusal by the tool, not a failure. It is recorded with the tool's
    // standard error and the remaining commands still run.
    if (result.value().exit_status == 0) {
      created.push_back(command_text(command));
    } else {
      errors.push_back({{"command", command_text(command)}, {"error", result.value().standard_error}});
    }
  }
  // Any refused command makes the whole answer 500, yet created still lists what was appended. For
  // example, three commands with the second refused give two created entries and one error.
  if (!errors.empty()) {
    return send_json(response, 500, {{"error", "Some rules failed"}, {"created", created}, {"errors", errors}});
  }
  send_json(response, 200,
            {{"message", std::to_string(created.size()) + " rule(s) added successfully"}, {"created", created}});
}

void delete_rule(const Form& form, httplib::Response& response) {
  const std::string chain = form.field("chain");
  const std::string rule_id = form.field("rule_id");
  // The name is vetted before the tool is asked for its chains. The listing check then refuses a
  // well-formed name the tool does not know.
  if (!valid_chain_name(chain)) return send_error(response, 400, "Invalid chain");
  const Outcome<std::vector<std::string>> chains = get_chains();
  if (!chains.ok()) return send_error(response, 500, chains.failure().description);
  if (!chain_listed(chains.value(), chain)) return send_error(response, 400, "Invalid chain");
  if (rule_id.empty() || !all_ascii_digits(rule_id)) return send_error(response, 400, "Invalid rule ID");

  // The number goes to the tool as typed: leading zeros, 0 and numbers past the end included.
  const Outcome<CommandResult> result = run_cmd({"iptables", "-D", chain, rule_id});
  if (!result.ok()) return send_error(response, 500, result.failure().description);
  if (result.value().exit_status != 0) return send_error(response, 500, result.value().standard_error);
  send_message(response, "Rule deleted successfully");
}

}  // namespace

void register_rule_routes(RouteTable& routes, ObjectStore& store) {
  routes.post("/preview", [&store](const httplib::Request&, const Form& form, httplib::Response& response) {
    preview_rule(form, store, response);
  });
  routes.post("/add", [&store](const httplib::Request&, const Form& form, httplib::Response& response) {
    add_rule(form, store, response);
  });
  routes.post("/delete", [](const httplib::Request&, const Form& form, httplib::Response& response) {
    delete_rule(form, response);
  });
}

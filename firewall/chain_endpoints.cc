/*
 * Each endpoint reads the `chain` field, refuses a name that fails valid_chain_name before any
 * tool runs, and gets a fresh chain list from get_chains to answer 400 for a built-in, duplicate
 * or unknown chain. Only then does it call run_changing_command, which has already sent the 500
 * answer when it returns false, so the endpoint just returns. Only delete_chain touches the object
 * store, and only after both of its iptables runs succeed.
 */
#include "firewall/chain_endpoints.h"

#include "firewall/chains.h"
#include "firewall/changing_command.h"
#include "rules/validators.h"

namespace {

// Drops the chain object named `chain`, writing the store only when there was one.
MaybeFailure drop_chain_object(ObjectStore& store, const std::string& chain) {
  return store.change_objects([&chain](nlohmann::ordered_json& document) {
    nlohmann::ordered_json& chain_objects = document["chain_objects"];
    // The lambda returns true only when an entry was erased; a missing or non-object section gives
    // false, which keeps the store from being written.
    return chain_objects.is_object() && chain_objects.erase(chain) > 0;
  });
}

}  // namespace

void add_chain(const Form& form, httplib::Response& response) {
  const std::string chain = form.field("chain");
  if (!valid_chain_name(chain)) return send_error(response, 400, "Invalid chain name");
  if (is_builtin_chain(chain)) return send_error(response, 400, "Cannot create built-in chain");
  auto chains = get_chains();
  if (!chains.ok()) return send_error(response, 500, chains.failure().description);
  // The list comes from one `iptables -S` run, and nothing is locked until -N runs; if the chain
  // appears in between, iptables refuses and its standard error becomes the 500 answer.
  if (chain_listed(chains.value(), chain)) return send_error(response, 400, "Chain already exists");

  // On false the 500 answer is already set, so no message may follow.
  if (!run_changing_command({"iptables", "-N", chain}, response)) return;
  send_message(response, "Chain " + chain + " created successfully");
}

void delete_chain(ObjectStore& store, const Form& form, httplib::Response& response) {
  const std::string chain = form.field("chain");
  if (!valid_chain_name(chain)) return send_error(response, 400, "Invalid chain name");
  if (is_builtin_chain(chain)) return send_error(response, 400, "Cannot delete built-in chain");
  auto chains = get_chains();
  if (!chains.ok()) return send_error(response, 500, chains.failure().description);
  if (!chain_listed(chains.value(), chain)) return send_error(response, 400, "Chain does not exist");

  // A chain must be empty before -X takes it; if -X is then refused the flush stays done.
  if (!run_changing_command({"iptables", "-F", chain}, response)) return;
  if (!run_changing_command({"iptables", "-X", chain}, response)) return;
  // Reached only when the chain is already gone from iptables, so a store failure here still
  // answers 500 while the chain stays deleted.
  if (auto failure = drop_chain_object(store, chain)) return send_error(response, 500, failure->description);
  send_message(response, "Chain " + chain + " deleted successfully");
}

void flush_chain(const Form& form, httplib::Response& response) {
  const std::string chain = form.field("chain");
  // No built-in check here: the chain list always contains INPUT, OUTPUT and FORWARD, so flushing
  // them is allowed.
  if (!valid_chain_name(chain)) return send_error(response, 400, "Invalid chain");
  auto chains = get_chains();
  if (!chains.ok()) return send_error(response, 500, chains.failure().description);
  if (!chain_listed(chains.value(), chain)) return send_error(response, 400, "Invalid chain");

  if (!run_changing_command({"iptables", "-F", chain}, response)) return;
  send_message(response, "Chain " + chain + " flushed successfully");
}

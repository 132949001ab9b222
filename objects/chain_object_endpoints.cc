/*
 * Implements the endpoints that pair a stored chain object with an iptables chain of the same
 * name. Each endpoint first completes the store change through put_object or remove_object. Only
 * after that does it read the live chain list with get_chains and run iptables through
 * run_changing_command.
 */
#include "objects/chain_object_endpoints.h"

#include "firewall/chains.h"
#include "firewall/changing_command.h"
#include "objects/object_sections.h"
#include "rules/validators.h"

void add_chain_object(ObjectStore& store, const Form& form, httplib::Response& response) {
  const std::string name = form.field("name");
  if (!valid_chain_name(name)) return send_error(response, 400, "Invalid chain object name");
  if (auto failure = put_object(store, "chain_objects", name, {{"description", form.field("description")}}))
    return send_error(response, 500, failure->description);

  auto chains = get_chains();
  if (!chains.ok()) return send_error(response, 500, chains.failure().description);
  // The chain is created only when it is not listed. A false result means run_changing_command has
  // already answered the request, so the function returns without sending a second message.
  if (!chain_listed(chains.value(), name) && !run_changing_command({"iptables", "-N", name}, response)) return;
  send_message(response, "Chain object " + name + " saved and chain created successfully");
}

void delete_chain_object(ObjectStore& store, const Form& form, httplib::Response& response) {
  const std::string name = form.field("name");
  const bool remove_chain = form.raw_field("delete_iptables_chain") == "1";
  auto removed = remove_object(store, "chain_objects", name);
  if (!removed.ok()) return send_error(response, 500, removed.failure().description);
  if (!removed.value()) return send_error(response, 404, "Chain object not found");

  if (remove_chain) {
    auto chains = get_chains();
    if (!chains.ok()) return send_error(response, 500, chains.failure().description);
    // Built-in chains are never flushed or deleted, even when the form asks for it.
    if (chain_listed(chains.value(), name) && !is_builtin_chain(name)) {
      // The chain is flushed before -X because iptables refuses to delete a chain that still holds
      // rules.
      if (!run_changing_command({"iptables", "-F", name}, response)) return;
      if (!run_changing_command({"iptables", "-X", name}, response)) return;
    }
  }
  send_message(response, "Chain object " + name + " deleted successfully");
}

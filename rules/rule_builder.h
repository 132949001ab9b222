#ifndef FIREWALL_PANEL_RULES_RULE_BUILDER_H_
#define FIREWALL_PANEL_RULES_RULE_BUILDER_H_

#include <string>
#include <vector>

#include "firewall/command_runner.h"
#include "objects/object_store.h"
#include "rules/composition.h"
#include "rules/rule_request.h"
#include "web/http_io.h"

// Turns a rule request into the `iptables -A` command vectors that realise it: one for every
// source x destination x service entry, sources outermost, in the order of each list. Every
// value is vetted before anything is given: the result is either all the commands or the first
// composition error met (chain, target, the three lookups, then the values in loop order).
// Failures of the store or of `iptables -S` are passed on unchanged. Nothing is written but a
// missing store file, which the first lookup creates. Safe from any thread.

// Reads the request's fields, fetches the chain list once (`iptables -S`) and composes.
Composition<std::vector<CommandVector>> build_iptables_commands(const Form& form, ObjectStore& store);

// Composes with a chain list already fetched.
Composition<std::vector<CommandVector>> compose_rule_commands(const RuleRequest& request,
                                                              const std::vector<std::string>& chains,
                                                              ObjectStore& store);

#endif  // FIREWALL_PANEL_RULES_RULE_BUILDER_H_

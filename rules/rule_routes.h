#ifndef FIREWALL_PANEL_RULES_RULE_ROUTES_H_
#define FIREWALL_PANEL_RULES_RULE_ROUTES_H_

#include "objects/object_store.h"
#include "web/http_io.h"

// POST /preview shows the commands a rule request composes; POST /add runs them one after
// another, a refused command not stopping the others; POST /delete removes a rule of a chain by
// its number, handed to the tool as typed. A composition error, or text that does not decode
// (the store, the tool's output), is answered 400 by /preview and /add; every other failure
// 500. /delete answers 400 only for its own two refusals and every failure 500.
void register_rule_routes(RouteTable& routes, ObjectStore& store);

#endif  // FIREWALL_PANEL_RULES_RULE_ROUTES_H_

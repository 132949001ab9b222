#ifndef FIREWALL_PANEL_RULES_RULE_ROUTES_H_
#define FIREWALL_PANEL_RULES_RULE_ROUTES_H_

#include "objects/object_store.h"
#include "web/http_io.h"

// POST /preview, POST /add, POST /delete.
void register_rule_routes(RouteTable& routes, ObjectStore& store);

#endif  // FIREWALL_PANEL_RULES_RULE_ROUTES_H_

#ifndef FIREWALL_PANEL_FIREWALL_FIREWALL_ROUTES_H_
#define FIREWALL_PANEL_FIREWALL_FIREWALL_ROUTES_H_

#include "objects/object_store.h"
#include "web/http_io.h"

// GET /meta, GET /rules, POST /chain/add, POST /chain/delete, POST /flush.
void register_firewall_routes(RouteTable& routes, ObjectStore& store);

#endif  // FIREWALL_PANEL_FIREWALL_FIREWALL_ROUTES_H_

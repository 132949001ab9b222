#ifndef FIREWALL_PANEL_OBJECTS_OBJECT_ROUTES_H_
#define FIREWALL_PANEL_OBJECTS_OBJECT_ROUTES_H_

#include "objects/object_store.h"
#include "web/http_io.h"

// GET /objects and the add and delete endpoints of address, service and chain objects.
void register_object_routes(RouteTable& routes, ObjectStore& store);

// GET /objects: the three sections as loaded, members sorted, non-ASCII escaped.
void objects(ObjectStore& store, httplib::Response& response);

#endif  // FIREWALL_PANEL_OBJECTS_OBJECT_ROUTES_H_

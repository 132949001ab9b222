#include "firewall/firewall_routes.h"

void register_firewall_routes(RouteTable& routes, ObjectStore& store) {
  (void)routes;
  (void)store;
}

#include "rules/rule_routes.h"

void register_rule_routes(RouteTable& routes, ObjectStore& store) {
  (void)routes;
  (void)store;
}

#include "web/web_routes.h"

void register_web_routes(RouteTable& routes, httplib::Server& server, const Settings& settings) {
  (void)routes;
  (void)server;
  (void)settings;
}

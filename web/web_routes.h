#ifndef FIREWALL_PANEL_WEB_WEB_ROUTES_H_
#define FIREWALL_PANEL_WEB_WEB_ROUTES_H_

#include <httplib.h>

#include "app/settings.h"
#include "web/http_io.h"

// The access gate in front of every request, and /login, /logout and /.
void register_web_routes(RouteTable& routes, httplib::Server& server, const Settings& settings);

#endif  // FIREWALL_PANEL_WEB_WEB_ROUTES_H_

#ifndef FIREWALL_PANEL_WEB_ACCESS_GATE_H_
#define FIREWALL_PANEL_WEB_ACCESS_GATE_H_

#include <httplib.h>

#include "web/session_cookie.h"

// The access gate in front of every request, ahead of routing and of the 404/405 answers.
//
// It lets through the path /login exactly, every path under /static/ and every request whose
// session record is signed in (the query string plays no part). Any other request is
// answered here: 401 with {"error": "Authentication required"} when its Accept header
// contains "application/json" (case-sensitive) or its path begins with /api, else a redirect
// to /login. Never fails; safe from many threads at once.
httplib::Server::HandlerResponse require_login_for_all_routes(const httplib::Request& request,
                                                              httplib::Response& response,
                                                              const SessionCodec& sessions);

#endif  // FIREWALL_PANEL_WEB_ACCESS_GATE_H_

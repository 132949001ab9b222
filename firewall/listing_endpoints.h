#ifndef FIREWALL_PANEL_FIREWALL_LISTING_ENDPOINTS_H_
#define FIREWALL_PANEL_FIREWALL_LISTING_ENDPOINTS_H_

#include <httplib.h>

// The two reading endpoints. Each request runs the tools afresh; they hold no state.

// GET /meta: 200 {"chains": chain list, "ips": host address list}. It answers no failure of its
// own: a run failure of `iptables -S` is thrown, so the request ends in the HTTP layer's
// generic server error page.
void meta(httplib::Response& response);

// GET /rules: 200 {"chains": chain list, "rules_by_chain": {chain: [rule record, ...]}}, both
// from one run of `iptables -S`; a run failure of any tool run gives 500 {"error": description}.
void rules(httplib::Response& response);

#endif  // FIREWALL_PANEL_FIREWALL_LISTING_ENDPOINTS_H_

#ifndef FIREWALL_PANEL_WEB_SAME_ORIGIN_H_
#define FIREWALL_PANEL_WEB_SAME_ORIGIN_H_

#include <httplib.h>

// A page of another site can make a signed-in browser send a form to the panel; browsers mark
// such requests with an Origin header. A request that may change something (any method but
// GET and HEAD) whose Origin names another host and port than its own Host header, or is
// "null", is cross-site. Requests without Origin (scripts, older clients) are not.
bool is_cross_site_change(const httplib::Request& request);

#endif  // FIREWALL_PANEL_WEB_SAME_ORIGIN_H_

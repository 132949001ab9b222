#ifndef FIREWALL_PANEL_WEB_PAGES_H_
#define FIREWALL_PANEL_WEB_PAGES_H_

#include <map>
#include <string>

#include <httplib.h>

// The two page templates, login.html and index.html, travel with the program in the
// "templates" folder beside it and are read afresh for every answer. Values are HTML-escaped
// mustache values; every page also gets `csp_nonce`, the nonce its inline script and style
// must carry under the page's content policy. A template that cannot be read or parsed
// throws std::runtime_error, which the HTTP layer answers with its generic server error.
// Safe to call from many threads at once.

using PageValues = std::map<std::string, std::string>;

std::string render_page(const std::string& template_name, const PageValues& values);

// Answers with the rendered page and the page content policy for its nonce.
void send_page(httplib::Response& response, int status, const std::string& template_name, PageValues values);

#endif  // FIREWALL_PANEL_WEB_PAGES_H_

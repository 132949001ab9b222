#ifndef FIREWALL_PANEL_WEB_SECURITY_HEADERS_H_
#define FIREWALL_PANEL_WEB_SECURITY_HEADERS_H_

#include <string>

#include <httplib.h>

// Headers that keep the panel's answers from being framed, sniffed or made to load anything
// from elsewhere. Every answer carries them; a page replaces the content policy with one that
// lets its own inline script and style run under a nonce made for that one answer.

// X-Frame-Options, X-Content-Type-Options and the strict content policy for non-page answers.
httplib::Headers security_headers();

// A fresh random nonce for one page answer (base64url, 128 bits).
std::string make_csp_nonce();

// Replaces the response's content policy with the page policy for `nonce`.
void set_page_content_policy(httplib::Response& response, const std::string& nonce);

#endif  // FIREWALL_PANEL_WEB_SECURITY_HEADERS_H_

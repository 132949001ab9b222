#ifndef FIREWALL_PANEL_WEB_LOGIN_H_
#define FIREWALL_PANEL_WEB_LOGIN_H_

#include <string>
#include <vector>

#include <httplib.h>

#include "app/settings.h"
#include "web/http_io.h"
#include "web/pages.h"
#include "web/session_cookie.h"

// True when `allowed_users` is empty or holds `username` exactly (letter case counts).
bool is_allowed_user(const std::string& username, const std::vector<std::string>& allowed_users);

// GET /login: a signed-in browser is sent to /, others get the login page.
// POST /login: the trimmed user name and the untrimmed password are checked in this order:
// both present (else 400), user allowed (else 403), PAM says yes (else 401); each refusal
// renders the login page with its `error` and leaves the session as it was. Success replaces
// the session record whole and redirects to /. A NUL byte in the input throws (see
// check_password_with_pam), which the HTTP layer answers with its generic server error.
void login(const httplib::Request& request, const Form& form, httplib::Response& response,
           const Settings& settings, const SessionCodec& sessions, const PageTemplates& pages);

#endif  // FIREWALL_PANEL_WEB_LOGIN_H_

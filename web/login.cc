/*
 * Handles the login route. A GET sends an already signed-in browser to / and shows the page to
 * everyone else. A POST checks in turn for missing fields, the allowed-user list and PAM. Each
 * refusal re-renders the login page with a status and a message. Success sets a fresh signed
 * session cookie and redirects to /. WipedOnExit scrubs the handler's copy of the password on
 * every way out, including an exception.
 */
#include "web/login.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "web/pam_check.h"

namespace {

// Wipes the handler's copy of the password however the attempt ends.
class WipedOnExit {
 public:
  explicit WipedOnExit(std::string& secret) : secret_(secret) {}
  // OPENSSL_cleanse is used because a plain overwrite of memory that is about to be freed may be
  // optimized away.
  ~WipedOnExit() { OPENSSL_cleanse(secret_.data(), secret_.size()); }
  WipedOnExit(const WipedOnExit&) = delete;
  WipedOnExit& operator=(const WipedOnExit&) = delete;

 private:
  std::string& secret_;
};

void refuse(httplib::Response& response, const PageTemplates& pages, int status, const std::string& message) {
  pages.send_page(response, status, LOGIN_PAGE, {{"error", message}});
}

}  // namespace

bool is_allowed_user(const std::string& username, const std::vector<std::string>& allowed_users) {
  // An empty list admits every user name.
  return allowed_users.empty() ||
         std::find(allowed_users.begin(), allowed_users.end(), username) != allowed_users.end();
}

void login(const httplib::Request& request, const Form& form, httplib::Response& response,
           const Settings& settings, const SessionCodec& sessions, const PageTemplates& pages) {
  if (request.method != "POST") {
    // set_redirect returns nothing; the return only ends the handler.
    if (sessions.read(request).authenticated) return response.set_redirect("/");
    return pages.send_page(response, 200, LOGIN_PAGE, {});
  }
  const std::string username = form.field("username");
  // The password is read untrimmed, so leading or trailing blanks are part of it.
  std::string password = form.raw_field("password");
  WipedOnExit wipe(password);
  if (username.empty() || password.empty()) return refuse(response, pages, 400, "Username and password are required");
  if (!is_allowed_user(username, settings.allowed_users))
    return refuse(response, pages, 403, "User is not allowed to use this panel");
  if (check_password_with_pam(username, password, settings.pam_service) != PamAnswer::signed_in)
    return refuse(response, pages, 401, "Invalid username or password");

  // The session record is written whole, marked authenticated with the checked name, and replaces
  // any earlier session.
  response.set_header("Set-Cookie", sessions.set_cookie_header(SessionRecord{true, username}));
  response.set_redirect("/");
}

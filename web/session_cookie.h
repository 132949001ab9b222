#ifndef FIREWALL_PANEL_WEB_SESSION_COOKIE_H_
#define FIREWALL_PANEL_WEB_SESSION_COOKIE_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <httplib.h>

// The session record travels in the browser's cookie, signed so that a browser can neither
// make nor alter one. The panel keeps no list of sessions.
//
// A cookie value is base64url(JSON record with its issue time) "." base64url(HMAC-SHA256 of
// the first part under the signing key). A value whose signature does not match, that cannot
// be read, or that was issued more than SESSION_LIFETIME ago counts as no session.
// A SessionCodec is immutable once built and safe to use from many threads at once.

inline constexpr const char* SESSION_COOKIE_NAME = "session";
inline constexpr std::chrono::seconds SESSION_LIFETIME{31 * 24 * 60 * 60};

struct SessionRecord {
  bool authenticated = false;
  std::string username;
};

class SessionCodec {
 public:
  explicit SessionCodec(std::string signing_key) : key_(std::move(signing_key)) {}

  std::string encode(const SessionRecord& record, std::chrono::system_clock::time_point issued) const;
  std::optional<SessionRecord> decode(std::string_view value, std::chrono::system_clock::time_point now) const;

  // The record carried by the request's session cookie; an empty (signed-out) record when
  // there is none or it is not accepted.
  SessionRecord read(const httplib::Request& request) const;

  // Set-Cookie values that store `record` (issued now) and that clear the cookie.
  std::string set_cookie_header(const SessionRecord& record) const;
  static std::string clear_cookie_header();

 private:
  std::string sign(std::string_view text) const;

  std::string key_;
};

// The value of the named cookie in the request's Cookie headers; the first one counts.
std::optional<std::string> request_cookie(const httplib::Request& request, std::string_view name);

#endif  // FIREWALL_PANEL_WEB_SESSION_COOKIE_H_

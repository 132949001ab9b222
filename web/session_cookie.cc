/*
 * Encodes the session as base64url JSON, a dot, and a base64url HMAC-SHA256 of that payload text
 * under key_. decode checks the MAC before parsing anything, then checks each member's type and
 * the age against SESSION_LIFETIME. read turns any missing, forged, malformed or expired cookie
 * into a default SessionRecord. The set and clear headers share the same cookie attributes.
 */
#include "web/session_cookie.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <nlohmann/json.hpp>

#include "web/base64url.h"

namespace {

// Set and clear use the same Path and flags, so the clearing header matches the cookie that was
// set.
constexpr const char* COOKIE_ATTRIBUTES = "; HttpOnly; SameSite=Strict; Path=/";

long long unix_seconds(std::chrono::system_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

// Returns the raw MAC bytes, 32 for SHA-256, and throws if HMAC fails.
std::string SessionCodec::sign(std::string_view text) const {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
           reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &length) == nullptr) {
    throw std::runtime_error("HMAC-SHA256 is not available");
  }
  return std::string(reinterpret_cast<const char*>(mac), length);
}

std::string SessionCodec::encode(const SessionRecord& record, std::chrono::system_clock::time_point issued) const {
  const nlohmann::json body = {
      {"authenticated", record.authenticated}, {"username", record.username}, {"issued", unix_seconds(issued)}};
  // dump with ensure_ascii gives compact, ASCII-only JSON; nlohmann::json keeps members sorted, so
  // equal records give equal payloads.
  const std::string payload = base64url_encode(body.dump(-1, ' ', true));
  // The MAC covers the encoded payload text, so decode can verify it before decoding.
  return payload + "." + base64url_encode(sign(payload));
}

std::optional<SessionRecord> SessionCodec::decode(std::string_view value,
                                                  std::chrono::system_clock::time_point now) const {
  // The base64url alphabet has no '.', so the first dot separates the payload from the MAC.
  const std::size_t dot = value.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view payload = value.substr(0, dot);
  const auto mac = base64url_decode(value.substr(dot + 1));
  const std::string expected = sign(payload);
  // The length is checked first because CRYPTO_memcmp compares a fixed count of bytes, in time
  // that does not depend on where they differ.
  if (!mac || mac->size() != expected.size() || CRYPTO_memcmp(mac->data(), expected.data(), expected.size()) != 0)
    return std::nullopt;

  const auto text = base64url_decode(payload);
  if (!text) return std::nullopt;
  // Parsing with exceptions off yields a discarded value for bad JSON, which fails the is_object
  // check.
  const nlohmann::json body = nlohmann::json::parse(*text, nullptr, false);
  if (!body.is_object()) return std::nullopt;
  const auto authenticated = body.find("authenticated");
  const auto username = body.find("username");
  const auto issued = body.find("issued");
  if (authenticated == body.end() || !authenticated->is_boolean() || username == body.end() ||
      !username->is_string() || issued == body.end() || !issued->is_number_integer())
    return std::nullopt;
  // With issued at 1000, a cookie is accepted up to now = 1000 + SESSION_LIFETIME and refused one
  // second later. An issued time in the future gives a negative age and passes.
  if (unix_seconds(now) - issued->get<long long>() > SESSION_LIFETIME.count()) return std::nullopt;
  return SessionRecord{authenticated->get<bool>(), username->get<std::string>()};
}

SessionRecord SessionCodec::read(const httplib::Request& request) const {
  const auto value = request_cookie(request, SESSION_COOKIE_NAME);
  if (!value) return {};
  // Any decoding failure gives the default record, the same as having no cookie.
  return decode(*value, std::chrono::system_clock::now()).value_or(SessionRecord{});
}

std::string SessionCodec::set_cookie_header(const SessionRecord& record) const {
  return std::string(SESSION_COOKIE_NAME) + "=" + encode(record, std::chrono::system_clock::now()) + COOKIE_ATTRIBUTES;
}

std::string SessionCodec::clear_cookie_header() {
  // An empty value with Max-Age=0 and an expiry in the past makes the browser drop the cookie.
  return std::string(SESSION_COOKIE_NAME) + "=; Max-Age=0; Expires=Thu, 01 Jan 1970 00:00:00 GMT" + COOKIE_ATTRIBUTES;
}

// Scans every Cookie header and each ';'-separated pair, trimming blanks and tabs. The first pair
// whose name matches wins, and its value is returned trimmed but not unquoted.
std::optional<std::string> request_cookie(const httplib::Request& request, std::string_view name) {
  const auto headers = request.headers.equal_range("Cookie");
  for (auto header = headers.first; header != headers.second; ++header) {
    std::string_view rest = header->second;
    while (!rest.empty()) {
      const std::size_t semicolon = rest.find(';');
      const std::string_view pair = trim_blanks(rest.substr(0, semicolon));
      // With no semicolon left, rest becomes empty and the loop ends after this pair.
      rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
      const std::size_t equals = pair.find('=');
      // Pairs without '=' are skipped.
      if (equals != std::string_view::npos && trim_blanks(pair.substr(0, equals)) == name)
        return std::string(trim_blanks(pair.substr(equals + 1)));
    }
  }
  return std::nullopt;
}

/*
 * Builds the security headers: a fixed set for every answer, random nonces made with OpenSSL, and
 * a page policy that replaces the strict one. Only script and style carrying the answer's nonce
 * may run on a page.
 */
#include "web/security_headers.h"

#include <openssl/rand.h>

#include <stdexcept>

#include "web/base64url.h"

namespace {

constexpr const char* CONTENT_POLICY_HEADER = "Content-Security-Policy";
// Non-page answers may load nothing and may not be framed.
constexpr const char* ANSWER_CONTENT_POLICY = "default-src 'none'; frame-ancestors 'none'";
constexpr int NONCE_BYTES = 16;

}  // namespace

httplib::Headers security_headers() {
  return {{"X-Frame-Options", "DENY"},
          {"X-Content-Type-Options", "nosniff"},
          {CONTENT_POLICY_HEADER, ANSWER_CONTENT_POLICY}};
}

std::string make_csp_nonce() {
  unsigned char bytes[NONCE_BYTES];
  // RAND_bytes returns 1 on success; any other result throws rather than using bytes that were
  // never filled.
  if (RAND_bytes(bytes, NONCE_BYTES) != 1) throw std::runtime_error("cannot make a random nonce");
  return base64url_encode(std::string_view(reinterpret_cast<const char*>(bytes), NONCE_BYTES));
}

void set_page_content_policy(httplib::Response& response, const std::string& nonce) {
  // The old policy is erased first; set_header adds a header, so without the erase two policies
  // would be sent.
  response.headers.erase(CONTENT_POLICY_HEADER);
  response.set_header(CONTENT_POLICY_HEADER,
                      "default-src 'none'; script-src 'nonce-" + nonce + "'; style-src 'nonce-" + nonce +
                          "'; img-src 'self' data:; connect-src 'self'; form-action 'self'; base-uri 'none'; "
                          "frame-ancestors 'none'");
}

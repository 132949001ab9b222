/*
 * Returns the configured signing key unless it is empty or equals PLACEHOLDER_SECRET_KEY;
 * otherwise it fills 32 bytes from OpenSSL's RAND_bytes and writes one notice line.
 */
#include "web/signing_key.h"

#include <openssl/rand.h>

#include <stdexcept>

#include "app/settings.h"

namespace {

constexpr int RANDOM_KEY_BYTES = 32;

}  // namespace

std::string choose_signing_key(const std::string& configured_key, std::ostream& notices) {
  if (!configured_key.empty() && configured_key != PLACEHOLDER_SECRET_KEY) return configured_key;
  std::string key(RANDOM_KEY_BYTES, '\0');
  // RAND_bytes returns 1 only on success; any other result throws, so no partly filled key is ever
  // returned.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), RANDOM_KEY_BYTES) != 1)
    throw std::runtime_error("cannot make a random session key");
  notices << "firewall-panel: no secret_key set (or the placeholder); using a random key, so sessions end at restart"
          << std::endl;
  return key;
}

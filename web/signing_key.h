#ifndef FIREWALL_PANEL_WEB_SIGNING_KEY_H_
#define FIREWALL_PANEL_WEB_SIGNING_KEY_H_

#include <ostream>
#include <string>

// The key that signs session cookies. A configured key is used as it is, so sessions survive
// a restart with the same key and all end when it changes. The shipped placeholder and an
// empty key are never used to sign: a well-known key would let anyone forge a session. A
// random 32-byte key is made instead (sessions then last until the next start), and one line
// saying so goes to `notices`.
std::string choose_signing_key(const std::string& configured_key, std::ostream& notices);

#endif  // FIREWALL_PANEL_WEB_SIGNING_KEY_H_

#ifndef FIREWALL_PANEL_WEB_BASE64URL_H_
#define FIREWALL_PANEL_WEB_BASE64URL_H_

#include <optional>
#include <string>
#include <string_view>

// The URL-safe base64 alphabet without padding: its texts fit in a cookie value and a CSP
// nonce without quoting.

std::string base64url_encode(std::string_view bytes);

// std::nullopt for any character outside the alphabet, for padding, and for a length that no
// encoding gives (a lone trailing character, or unused bits that are not zero).
std::optional<std::string> base64url_decode(std::string_view text);

#endif  // FIREWALL_PANEL_WEB_BASE64URL_H_

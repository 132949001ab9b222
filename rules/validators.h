#ifndef FIREWALL_PANEL_RULES_VALIDATORS_H_
#define FIREWALL_PANEL_RULES_VALIDATORS_H_

#include <string_view>

// Predicates that vet what users type before it is stored or placed in a command. Each takes a
// text and answers true or false; none trims, changes the text or fails, whatever it is given.
// No regular expressions: plain code, linear in the length of the text. Safe from any thread.

// 1 to 64 characters, each an ASCII letter or digit, '_' or '-'. The empty text fails.
bool valid_name(std::string_view text);

// Exactly what valid_name answers: chain names and object names follow one rule.
bool valid_chain_name(std::string_view text);

// The empty text; a port 1 to 65535 in ASCII digits (leading zeros allowed, any length judged
// without overflow); or a range first:last of two such ports with first <= last.
bool valid_port(std::string_view text);

// The empty text; or one IPv4 or IPv6 address, optionally followed by '/' and a prefix: IPv4
// dotted decimal without leading zeros, a prefix length 0-32 (leading zeros allowed) or a
// dotted netmask or hostmask; IPv6 in the text forms of RFC 4291 (an IPv4 tail allowed, at most
// one "::" standing for at least one group) with an optional RFC 4007 zone index, prefix 0-128.
bool valid_ip_or_cidr(std::string_view text);

#endif  // FIREWALL_PANEL_RULES_VALIDATORS_H_

#include "rules/validators.h"

#include <cstdint>
#include <optional>

namespace {

constexpr std::size_t MAX_NAME_LENGTH = 64;
constexpr int IPV6_GROUPS = 8;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_hex_digit(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_name_character(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
}

bool all_digits(std::string_view text) {
  for (char c : text) {
    if (!is_ascii_digit(c)) return false;
  }
  return true;
}

// The value of a non-empty digit string when it is at most `limit`. Leading zeros are skipped
// first, so a string of any length is judged without overflow.
std::optional<std::uint32_t> small_number(std::string_view digits, std::uint32_t limit) {
  if (digits.empty() || !all_digits(digits)) return std::nullopt;
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string_view::npos) return 0;
  digits.remove_prefix(first);
  if (digits.size() > 5) return std::nullopt;  // every limit used here has at most 5 digits
  std::uint32_t value = 0;
  for (char c : digits) value = value * 10 + static_cast<std::uint32_t>(c - '0');
  if (value > limit) return std::nullopt;
  return value;
}

// Dotted decimal in the strict form: four octets of 1 to 3 digits, 0 to 255, no leading zero.
std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
  std::uint32_t address = 0;
  for (int octet = 0; octet < 4; ++octet) {
    const std::size_t dot = text.find('.');
    const bool last = octet == 3;
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    const std::string_view digits = last ? text : text.substr(0, dot);
    if (digits.empty() || digits.size() > 3 || !all_digits(digits)) return std::nullopt;
    if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
    const std::optional<std::uint32_t> value = small_number(digits, 255);
    if (!value) return std::nullopt;
    address = (address << 8) | *value;
    if (!last) text.remove_prefix(dot + 1);
  }
  return address;
}

// Ones from the top bit down, then zeros (0.0.0.0 and 255.255.255.255 included).
bool is_netmask(std::uint32_t mask) {
  const std::uint32_t inverted = ~mask;
  return (inverted & (inverted + 1)) == 0;
}

// Zeros, then ones.
bool is_hostmask(std::uint32_t mask) { return (mask & (mask + 1)) == 0; }

bool valid_ipv4_prefix(std::string_view prefix) {
  if (!prefix.empty() && all_digits(prefix)) return small_number(prefix, 32).has_value();
  const std::optional<std::uint32_t> mask = parse_ipv4(prefix);
  return mask && (is_netmask(*mask) || is_hostmask(*mask));
}

// The number of 16-bit groups in a colon-separated list of groups of 1 to 4 hex digits, where
// the last element may be an IPv4 address worth two groups; nullopt when malformed.
std::optional<int> count_groups(std::string_view text, bool ipv4_tail_allowed) {
  int groups = 0;
  while (true) {
    const std::size_t colon = text.find(':');
    const std::string_view group = text.substr(0, colon);
    if (colon == std::string_view::npos && ipv4_tail_allowed && group.find('.') != std::string_view::npos) {
      return parse_ipv4(group) ? std::optional<int>(groups + 2) : std::nullopt;
    }
    if (group.empty() || group.size() > 4) return std::nullopt;
    for (char c : group) {
      if (!is_hex_digit(c)) return std::nullopt;
    }
    ++groups;
    if (groups > IPV6_GROUPS) return std::nullopt;  // no need to walk a long text to the end
    if (colon == std::string_view::npos) return groups;
    text.remove_prefix(colon + 1);
  }
}

bool valid_ipv6_address(std::string_view text) {
  const std::size_t gap = text.find("::");
  if (gap == std::string_view::npos) {
    const std::optional<int> groups = count_groups(text, true);
    return groups && *groups == IPV6_GROUPS;
  }
  const std::string_view head = text.substr(0, gap);
  const std::string_view tail = text.substr(gap + 2);
  // A second "::", or ":::", leaves an empty group in the tail and fails there.
  const std::optional<int> head_groups = head.empty() ? 0 : count_groups(head, false);
  const std::optional<int> tail_groups = tail.empty() ? 0 : count_groups(tail, true);
  // The "::" must stand for at least one group.
  return head_groups && tail_groups && *head_groups + *tail_groups < IPV6_GROUPS;
}

bool valid_ipv6(std::string_view address, std::optional<std::string_view> prefix) {
  const std::size_t percent = address.find('%');
  if (percent != std::string_view::npos) {
    // A zone index: any characters but '%' ('/' already ended the address), blanks included.
    const std::string_view zone = address.substr(percent + 1);
    if (zone.empty() || zone.find('%') != std::string_view::npos) return false;
    address = address.substr(0, percent);
  }
  if (!valid_ipv6_address(address)) return false;
  return !prefix || small_number(*prefix, 128).has_value();
}

bool valid_port_number(std::string_view text) {
  const std::optional<std::uint32_t> port = small_number(text, 65535);
  return port && *port >= 1;
}

}  // namespace

bool valid_name(std::string_view text) {
  if (text.empty() || text.size() > MAX_NAME_LENGTH) return false;
  for (char c : text) {
    if (!is_name_character(c)) return false;
  }
  return true;
}

bool valid_chain_name(std::string_view text) { return valid_name(text); }

bool valid_port(std::string_view text) {
  if (text.empty()) return true;
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return valid_port_number(text);
  const std::string_view first = text.substr(0, colon);
  const std::string_view last = text.substr(colon + 1);
  if (!valid_port_number(first) || !valid_port_number(last)) return false;
  return *small_number(first, 65535) <= *small_number(last, 65535);
}

bool valid_ip_or_cidr(std::string_view text) {
  if (text.empty()) return true;
  std::string_view address = text;
  std::optional<std::string_view> prefix;
  const std::size_t slash = text.find('/');
  if (slash != std::string_view::npos) {
    address = text.substr(0, slash);
    prefix = text.substr(slash + 1);
    if (prefix->find('/') != std::string_view::npos) return false;
  }
  // A colon or a zone index marks IPv6; a zone index that hides the colons still fails there.
  if (address.find(':') != std::string_view::npos || address.find('%') != std::string_view::npos) {
    return valid_ipv6(address, prefix);
  }
  if (!parse_ipv4(address)) return false;
  return !prefix || valid_ipv4_prefix(*prefix);
}

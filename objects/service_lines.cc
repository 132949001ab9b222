#include "objects/service_lines.h"

#include <locale.h>
#include <wctype.h>

#include "app/text.h"
#include "rules/validators.h"

using nlohmann::ordered_json;

namespace {

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The C library's Unicode case tables, through a locale object of our own: the process
// locale stays untouched and lookups are safe from any thread.
locale_t unicode_locale() {
  static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

// Lower case for the whole of Unicode, so that the messages quote a line the way it was read.
// Without the C.UTF-8 locale only ASCII letters are lowered.
std::string lower_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = next_code_point(text, pos);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
    } else if (c == U'\u0130') {
      // The dotted capital I lowers to i and a combining dot (its full Unicode mapping), not to
      // the plain i the C library gives, so that a line such as "\u0130CMP" is not read as icmp.
      out += "i\u0307";
    } else if (unicode_locale() != nullptr) {
      append_utf8(out, static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), unicode_locale())));
    } else {
      append_utf8(out, c);
    }
  }
  return out;
}

ServiceLineRefusal refusal(std::string message) { return ServiceLineRefusal{std::move(message)}; }

}  // namespace

std::variant<ordered_json, ServiceLineRefusal> read_service_line(std::string_view typed_line) {
  const std::string line = lower_case(typed_line);
  if (line == "icmp" || line == "all") return ordered_json{{"protocol", line}};
  const std::size_t slash = line.find('/');
  if (slash == std::string::npos)
    return refusal("Invalid service format: " + line + ". Use tcp/22, udp/53, tcp/1024:65535, icmp or all");
  const std::string protocol = trim(std::string_view(line).substr(0, slash));
  const std::string port = trim(std::string_view(line).substr(slash + 1));
  if (protocol != "tcp" && protocol != "udp") return refusal("Invalid protocol: " + protocol);
  if (!valid_port(port)) return refusal("Invalid port or range: " + port);
  return ordered_json{{"protocol", protocol}, {"destination_port", port}};
}

std::variant<ordered_json, ServiceLineRefusal> read_service_lines(const std::vector<std::string>& lines) {
  ordered_json entries = ordered_json::array();
  for (const std::string& line : lines) {
    auto entry = read_service_line(line);
    if (auto* refused = std::get_if<ServiceLineRefusal>(&entry)) return *refused;
    entries.push_back(std::move(std::get<ordered_json>(entry)));
  }
  return entries;
}

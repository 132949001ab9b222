#ifndef FIREWALL_PANEL_OBJECTS_SERVICE_LINES_H_
#define FIREWALL_PANEL_OBJECTS_SERVICE_LINES_H_

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

// The grammar of the lines a user types for a service object: "icmp", "all", or a protocol
// ("tcp" or "udp") and a destination port text around the first slash, blanks allowed around
// both. Case does not matter: the line is lower-cased first, and the messages quote the
// lower-cased line, protocol or port.

// Why a line was refused: the message answered with status 400.
struct ServiceLineRefusal {
  std::string message;
};

// One service line as a service entry: {"protocol": "icmp"}, {"protocol": "all"}, or
// {"protocol": "tcp"|"udp", "destination_port": port text} in that member order, the port text
// possibly empty (any port). Expects a trimmed line of valid UTF-8.
std::variant<nlohmann::ordered_json, ServiceLineRefusal> read_service_line(std::string_view line);

// The lines in order as a JSON list of service entries, or the refusal of the first bad line.
std::variant<nlohmann::ordered_json, ServiceLineRefusal> read_service_lines(const std::vector<std::string>& lines);

#endif  // FIREWALL_PANEL_OBJECTS_SERVICE_LINES_H_

// The service-line grammar, fed as the `values` field of a service object form: whatever the
// text, nothing may crash, every item is a trimmed non-empty line, and every line gives either
// a service entry the store may hold or one of the grammar's refusals.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>

#include "app/text.h"
#include "objects/service_lines.h"
#include "objects/value_lines.h"
#include "rules/validators.h"

namespace {

void check_entry(const nlohmann::ordered_json& entry) {
  const std::string protocol = entry.at("protocol").get<std::string>();
  if (protocol == "icmp" || protocol == "all") {
    if (entry.size() != 1) std::abort();
  } else if (protocol == "tcp" || protocol == "udp") {
    if (entry.size() != 2 || !valid_port(entry.at("destination_port").get<std::string>())) std::abort();
  } else {
    std::abort();
  }
  entry.dump();  // throws on text that is not UTF-8
}

void check_refusal(const ServiceLineRefusal& refusal) {
  for (const char* start : {"Invalid service format: ", "Invalid protocol: ", "Invalid port or range: "}) {
    if (refusal.message.starts_with(start)) return;
  }
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string values(reinterpret_cast<const char*>(data), size);
  if (!is_valid_utf8(values)) return 0;  // the form refuses such a body before
  for (const std::string& line : split_values(values)) {
    if (line.empty() || trim(line) != line || line.find_first_of(",\n\r") != std::string::npos) std::abort();
    const auto result = read_service_line(line);
    if (const auto* entry = std::get_if<nlohmann::ordered_json>(&result)) {
      check_entry(*entry);
    } else {
      check_refusal(std::get<ServiceLineRefusal>(result));
    }
  }
  return 0;
}

/*
 * Builds the default store document once and hands out references to that single constant copy.
 * The service entries are written as compact DefaultEntry tables, and service_entries turns each
 * table into a JSON array. The sections are inserted into an ordered_json in a fixed order,
 * source, service, then chain objects, and that order becomes the order of the file created from
 * them.
 */
#include "objects/default_objects.h"

#include <string>
#include <vector>

using nlohmann::ordered_json;

namespace {

// One service entry. A null port pointer means the key is left out of the JSON entry, not written
// as null.
struct DefaultEntry {
  const char* protocol;
  const char* source_port;       // nullptr: the entry has no such member
  const char* destination_port;  // nullptr: likewise
};

struct DefaultService {
  const char* name;
  std::vector<DefaultEntry> entries;
};

// Keys are written in the order protocol, source_port, destination_port, and only when present.
// For example, {"udp", "67", "68"} gives
// {"protocol":"udp","source_port":"67","destination_port":"68"}, while {"icmp", nullptr, nullptr}
// gives {"protocol":"icmp"}.
ordered_json service_entries(const std::vector<DefaultEntry>& entries) {
  ordered_json list = ordered_json::array();
  for (const DefaultEntry& entry : entries) {
    ordered_json item = ordered_json::object();
    item["protocol"] = entry.protocol;
    if (entry.source_port != nullptr) item["source_port"] = entry.source_port;
    if (entry.destination_port != nullptr) item["destination_port"] = entry.destination_port;
    list.push_back(std::move(item));
  }
  return list;
}

}  // namespace

const ordered_json& DEFAULT_OBJECTS() {
  // The lambda runs once, at the first call, and every later call returns the same document.
  static const ordered_json defaults = [] {
    ordered_json sources = ordered_json::object();
    // Each address object is an array of values, here holding one element.
    sources["ANY"] = {"0.0.0.0/0"};
    sources["LOCALHOST"] = {"127.0.0.1"};
    sources["LOCAL_LAN_10_155_155"] = {"10.155.155.0/24"};
    sources["ADMIN_PC"] = {"10.155.155.2"};

    const std::vector<DefaultService> services = {
        {"SSH", {{"tcp", nullptr, "22"}}},
        {"HTTP", {{"tcp", nullptr, "80"}}},
        {"HTTPS", {{"tcp", nullptr, "443"}}},
        {"HTTP_HTTPS", {{"tcp", nullptr, "80"}, {"tcp", nullptr, "443"}}},
        {"DNS", {{"udp", nullptr, "53"}, {"tcp", nullptr, "53"}}},
        {"DHCP_SERVER", {{"udp", "67", "68"}}},
        {"DHCP_CLIENT", {{"udp", "68", "67"}}},
        {"RDP", {{"tcp", nullptr, "3389"}}},
        {"WINRM_HTTP", {{"tcp", nullptr, "5985"}}},
        {"WINRM_HTTPS", {{"tcp", nullptr, "5986"}}},
        {"SQL_SERVER", {{"tcp", nullptr, "1433"}}},
        {"SQL_BROWSER", {{"udp", nullptr, "1434"}}},
        {"SQL_EXPRESS", {{"tcp", nullptr, "1433"}, {"udp", nullptr, "1434"}}},
        {"MYSQL", {{"tcp", nullptr, "3306"}}},
        {"POSTGRESQL", {{"tcp", nullptr, "5432"}}},
        {"REDIS", {{"tcp", nullptr, "6379"}}},
        {"MONGODB", {{"tcp", nullptr, "27017"}}},
        {"SMB", {{"tcp", nullptr, "445"}}},
        {"LDAP", {{"tcp", nullptr, "389"}, {"udp", nullptr, "389"}}},
        {"LDAPS", {{"tcp", nullptr, "636"}}},
        {"NTP", {{"udp", nullptr, "123"}}},
        {"SMTP", {{"tcp", nullptr, "25"}}},
        {"SUBMISSION", {{"tcp", nullptr, "587"}}},
        {"IMAP", {{"tcp", nullptr, "143"}}},
        {"IMAPS", {{"tcp", nullptr, "993"}}},
        {"POP3", {{"tcp", nullptr, "110"}}},
        {"POP3S", {{"tcp", nullptr, "995"}}},
        {"FTP_CONTROL", {{"tcp", nullptr, "21"}}},
        {"ICMP", {{"icmp", nullptr, nullptr}}},
        {"ALL", {{"all", nullptr, nullptr}}},
    };
    ordered_json service_objects = ordered_json::object();
    // Because ordered_json keeps insertion order, the services appear in the file in the order of
    // this list.
    for (const DefaultService& service : services) service_objects[service.name] = service_entries(service.entries);

    ordered_json chains = ordered_json::object();
    chains["SSH_RULES"] = {{"description", "Example chain for SSH filtering"}};
    chains["WEB_RULES"] = {{"description", "Example chain for HTTP/HTTPS filtering"}};
    chains["SQL_RULES"] = {{"description", "Example chain for SQL access filtering"}};

    // The insertion order of the three sections fixes the top-level member order of the created
    // file.
    ordered_json document = ordered_json::object();
    document["source_objects"] = std::move(sources);
    document["service_objects"] = std::move(service_objects);
    document["chain_objects"] = std::move(chains);
    return document;
  }();
  return defaults;
}

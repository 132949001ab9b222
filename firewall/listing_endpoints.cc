#include "firewall/listing_endpoints.h"

#include <stdexcept>

#include "firewall/chains.h"
#include "firewall/host_addresses.h"
#include "firewall/rule_listing.h"
#include "web/http_io.h"

void meta(httplib::Response& response) {
  auto chains = get_chains();
  if (!chains.ok()) throw std::runtime_error(chains.failure().description);
  send_json(response, 200, {{"chains", chains.value()}, {"ips", get_host_ips()}});
}

void rules(httplib::Response& response) {
  auto chains = get_chains();
  if (!chains.ok()) return send_error(response, 500, chains.failure().description);
  auto listing = parse_rules(chains.value());
  if (!listing.ok()) return send_error(response, 500, listing.failure().description);

  nlohmann::json rules_by_chain = nlohmann::json::object();
  for (const auto& [chain, records] : listing.value()) {
    nlohmann::json& list = rules_by_chain[chain] = nlohmann::json::array();
    for (const RuleRecord& record : records) list.push_back(rule_record_json(record));
  }
  send_json(response, 200, {{"chains", chains.value()}, {"rules_by_chain", std::move(rules_by_chain)}});
}

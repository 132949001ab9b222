#include "firewall/listing_endpoints.h"

#include <stdexcept>

#include "firewall/chains.h"
#include "firewall/host_addresses.h"
#include "firewall/rule_listing.h"
#include "web/http_io.h"
#include "web/json_text.h"

namespace {

// Enough for the answer unless escapes lengthen it, so that it is written without regrowing.
std::size_t estimated_size(const RuleListing& listing) {
  constexpr std::size_t MEMBER_NAMES_AND_PUNCTUATION = 200;
  std::size_t size = 1024;
  for (const auto& [chain, records] : listing) {
    for (const RuleRecord& record : records) size += 2 * record.raw.size() + MEMBER_NAMES_AND_PUNCTUATION;
  }
  return size;
}

// {"chains": [...], "rules_by_chain": {...}} written as text: a long chain has tens of
// thousands of records, and a document built first would cost more than listing them.
std::string rules_answer(const std::vector<std::string>& chains, const RuleListing& listing) {
  std::string out;
  out.reserve(estimated_size(listing));
  out += "{\"chains\":[";
  for (std::size_t i = 0; i < chains.size(); ++i) {
    if (i > 0) out.push_back(',');
    append_json_string(out, chains[i]);
  }
  out += "],\"rules_by_chain\":{";
  bool first_chain = true;
  for (const auto& [chain, records] : listing) {  // std::map: sorted by name like any answer
    if (!first_chain) out.push_back(',');
    first_chain = false;
    append_json_string(out, chain);
    out += ":[";
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (i > 0) out.push_back(',');
      append_rule_record_json(out, records[i]);
    }
    out.push_back(']');
  }
  out += "}}";
  return out;
}

}  // namespace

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
  send_json_text(response, 200, rules_answer(chains.value(), listing.value()));
}

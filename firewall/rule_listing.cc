#include "firewall/rule_listing.h"

#include <algorithm>

#include "app/text.h"
#include "firewall/command_runner.h"

namespace {

constexpr std::size_t ROW_FIELDS = 10;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_digit_or_colon(char c) { return is_digit(c) || c == ':'; }

bool all_digits(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), is_digit); }

// The value after the first occurrence of `label` that is followed by at least one character
// of the value; empty when there is none.
template <typename Predicate>
std::string value_after(std::string_view text, std::string_view label, Predicate in_value) {
  for (std::size_t at = text.find(label); at != std::string_view::npos; at = text.find(label, at + 1)) {
    const std::size_t begin = at + label.size();
    std::size_t end = begin;
    while (end < text.size() && in_value(text[end])) ++end;
    if (end > begin) return std::string(text.substr(begin, end - begin));
  }
  return {};
}

std::string first_port(std::string_view extra, std::string_view single_label, std::string_view range_label) {
  std::string port = value_after(extra, single_label, is_digit);
  return port.empty() ? value_after(extra, range_label, is_digit_or_colon) : port;
}

std::string join_from(const std::vector<std::string>& fields, std::size_t first) {
  std::string joined;
  for (std::size_t i = first; i < fields.size(); ++i) {
    if (i > first) joined.push_back(' ');
    joined += fields[i];
  }
  return joined;
}

}  // namespace

RulePorts find_ports(std::string_view extra) {
  return {first_port(extra, "spt:", "spts:"), first_port(extra, "dpt:", "dpts:")};
}

std::optional<RuleRecord> parse_rule_row(std::string_view chain, std::string_view line) {
  std::string raw = trim(line);
  if (raw.empty() || raw.starts_with("Chain ") || raw.starts_with("num ")) return std::nullopt;
  std::vector<std::string> fields = split_at_white_space(raw);
  if (fields.size() < ROW_FIELDS || !all_digits(fields[0])) return std::nullopt;

  RuleRecord record;
  record.extra = join_from(fields, ROW_FIELDS);
  RulePorts ports = find_ports(record.extra);
  record.source_port = std::move(ports.source_port);
  record.destination_port = std::move(ports.destination_port);
  record.id = std::move(fields[0]);
  record.chain = std::string(chain);
  record.pkts = std::move(fields[1]);
  record.bytes = std::move(fields[2]);
  record.target = std::move(fields[3]);
  record.protocol = std::move(fields[4]);
  record.opt = std::move(fields[5]);
  record.in = std::move(fields[6]);
  record.out = std::move(fields[7]);
  record.source = std::move(fields[8]);
  record.destination = std::move(fields[9]);
  record.raw = std::move(raw);
  return record;
}

std::vector<RuleRecord> parse_rule_table(std::string_view chain, std::string_view listing) {
  std::vector<RuleRecord> records;
  std::size_t start = 0;
  while (start < listing.size()) {
    std::size_t end = listing.find('\n', start);
    if (end == std::string_view::npos) end = listing.size();
    if (auto record = parse_rule_row(chain, listing.substr(start, end - start))) records.push_back(std::move(*record));
    start = end + 1;
  }
  return records;
}

Outcome<RuleListing> parse_rules(const std::vector<std::string>& chains) {
  RuleListing listing;
  for (const std::string& chain : chains) {
    std::vector<RuleRecord>& records = listing[chain];
    auto result = run_cmd({"iptables", "-L", chain, "-n", "-v", "--line-numbers"});
    if (!result.ok()) return result.failure();
    if (result.value().exit_status == 0) records = parse_rule_table(chain, result.value().standard_output);
  }
  return listing;
}

nlohmann::json rule_record_json(const RuleRecord& record) {
  return {
      {"id", record.id},
      {"chain", record.chain},
      {"pkts", record.pkts},
      {"bytes", record.bytes},
      {"target", record.target},
      {"protocol", record.protocol},
      {"opt", record.opt},
      {"in", record.in},
      {"out", record.out},
      {"source", record.source},
      {"destination", record.destination},
      {"source_port", record.source_port},
      {"destination_port", record.destination_port},
      {"extra", record.extra},
      {"raw", record.raw},
  };
}

/*
 * Turns the text of per-chain iptables listings into rule records and writes them as JSON.
 * parse_rules runs one listing per chain and hands each standard output to parse_rule_table. That
 * function cuts the output into lines for parse_rule_row, which reads the first ten white-space
 * fields by position and scans the rest for ports with find_ports. append_rule_record_json then
 * writes each record's members in name order.
 */
#include "firewall/rule_listing.h"

#include <algorithm>

#include "app/text.h"
#include "firewall/command_runner.h"
#include "web/json_text.h"

namespace {

// These are the columns before the match text: number, packets, bytes, target, protocol, option,
// in, out, source and destination.
constexpr std::size_t ROW_FIELDS = 10;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_digit_or_colon(char c) { return is_digit(c) || c == ':'; }

bool all_digits(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), is_digit); }

// The value after the first occurrence of `label` that is followed by at least one character
// of the value; empty when there is none.
template <typename Predicate>
std::string value_after(std::string_view text, std::string_view label, Predicate in_value) {
  // Searching again from at + 1 lets a label with no value, as in "dpt: dpt:443", be passed over
  // for a later one.
  for (std::size_t at = text.find(label); at != std::string_view::npos; at = text.find(label, at + 1)) {
    const std::size_t begin = at + label.size();
    std::size_t end = begin;
    while (end < text.size() && in_value(text[end])) ++end;
    // The first non-empty value wins, so "dpt:22abc" gives "22" and later labels are not looked
    // at.
    if (end > begin) return std::string(text.substr(begin, end - begin));
  }
  return {};
}

std::string first_port(std::string_view extra, std::string_view single_label, std::string_view range_label) {
  std::string port = value_after(extra, single_label, is_digit);
  // The range is searched only when no single port is found anywhere, so "dpts:1:9 dpt:80" gives
  // "80". "dpt:" never matches inside "dpts:" because the "s" stands between.
  return port.empty() ? value_after(extra, range_label, is_digit_or_colon) : port;
}

std::string join_from(const std::vector<std::string_view>& fields, std::size_t first) {
  std::string joined;
  for (std::size_t i = first; i < fields.size(); ++i) {
    if (i > first) joined.push_back(' ');
    joined += fields[i];
  }
  return joined;
}

void append_member(std::string& out, const char* name, const std::string& value) {
  // The first member follows the opening brace and needs no comma, while every later one does.
  // This means out must not be empty when this is called.
  if (out.back() != '{') out.push_back(',');
  out.push_back('"');
  out += name;
  out += "\":";
  append_json_string(out, value);
}

}  // namespace

RulePorts find_ports(std::string_view extra) {
  return {first_port(extra, "spt:", "spts:"), first_port(extra, "dpt:", "dpts:")};
}

std::optional<RuleRecord> parse_rule_row(std::string_view chain, std::string_view line) {
  // Blank lines and the headings ("Chain ...", "num ...") fail the number test as well.
  const std::vector<std::string_view> fields = split_at_white_space(line);
  if (fields.size() < ROW_FIELDS || !all_digits(fields[0])) return std::nullopt;
  // The words span exactly the trimmed row.
  const char* const row_end = fields.back().data() + fields.back().size();
  const std::string_view raw(fields.front().data(), static_cast<std::size_t>(row_end - fields.front().data()));

  RuleRecord record;
  // Fields past the tenth are rejoined with one blank each, so runs of blanks in the match text
  // collapse.
  record.extra = join_from(fields, ROW_FIELDS);
  RulePorts ports = find_ports(record.extra);
  record.source_port = std::move(ports.source_port);
  record.destination_port = std::move(ports.destination_port);
  record.id = fields[0];
  record.chain = chain;
  record.pkts = fields[1];
  record.bytes = fields[2];
  record.target = fields[3];
  record.protocol = fields[4];
  record.opt = fields[5];
  record.in = fields[6];
  record.out = fields[7];
  record.source = fields[8];
  record.destination = fields[9];
  record.raw = raw;
  return record;
}

std::vector<RuleRecord> parse_rule_table(std::string_view chain, std::string_view listing) {
  std::vector<RuleRecord> records;
  // Reserves one slot per line feed, which is the number of lines to within one, before the rows
  // are parsed.
  records.reserve(static_cast<std::size_t>(std::count(listing.begin(), listing.end(), '\n')));
  std::size_t start = 0;
  while (start < listing.size()) {
    std::size_t end = listing.find('\n', start);
    // A last line without a line feed still ends at the text's end. start then passes the size,
    // and the loop stops.
    if (end == std::string_view::npos) end = listing.size();
    if (auto record = parse_rule_row(chain, listing.substr(start, end - start))) records.push_back(std::move(*record));
    start = end + 1;
  }
  return records;
}

Outcome<RuleListing> parse_rules(const std::vector<std::string>& chains) {
  RuleListing listing;
  for (const std::string& chain : chains) {
    // operator[] creates the chain's entry before the run. A chain whose listing exits non-zero
    // therefore still appears, with an empty list.
    std::vector<RuleRecord>& records = listing[chain];
    auto result = run_cmd({"iptables", "-L", chain, "-n", "-v", "--line-numbers"});
    // Returning here drops the listing built so far.
    if (!result.ok()) return result.failure();
    if (result.value().exit_status == 0) records = parse_rule_table(chain, result.value().standard_output);
  }
  return listing;
}

void append_rule_record_json(std::string& out, const RuleRecord& record) {
  // Members are written in alphabetical order by name.
  out.push_back('{');
  append_member(out, "bytes", record.bytes);
  append_member(out, "chain", record.chain);
  append_member(out, "destination", record.destination);
  append_member(out, "destination_port", record.destination_port);
  append_member(out, "extra", record.extra);
  append_member(out, "id", record.id);
  append_member(out, "in", record.in);
  append_member(out, "opt", record.opt);
  append_member(out, "out", record.out);
  append_member(out, "pkts", record.pkts);
  append_member(out, "protocol", record.protocol);
  append_member(out, "raw", record.raw);
  append_member(out, "source", record.source);
  append_member(out, "source_port", record.source_port);
  append_member(out, "target", record.target);
  out.push_back('}');
}

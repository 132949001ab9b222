#ifndef FIREWALL_PANEL_FIREWALL_RULE_LISTING_H_
#define FIREWALL_PANEL_FIREWALL_RULE_LISTING_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/outcome.h"

// The rules of the filter table, read back from `iptables -L chain -n -v --line-numbers`.
//
// A row is split at runs of white space and read by position, not by column: a blank column
// (a rule without a target) shifts every later field one member early. Counters and numbers
// stay texts as the tool printed them. Nothing is cached; safe from any thread.

struct RuleRecord {
  std::string id;  // the rule number, as `iptables -D` takes it
  std::string chain;
  std::string pkts;
  std::string bytes;
  std::string target;
  std::string protocol;
  std::string opt;
  std::string in;
  std::string out;
  std::string source;
  std::string destination;
  std::string source_port;       // from `extra`; empty when none is shown
  std::string destination_port;  // likewise
  std::string extra;             // fields 11 onward joined by single blanks
  std::string raw;               // the whole row, trimmed

  bool operator==(const RuleRecord&) const = default;
};

// Chain name -> its rule records in the order of the listing.
using RuleListing = std::map<std::string, std::vector<RuleRecord>>;

// The ports shown in the match text: a single port ("dpt:22", "spt:67") wins over a range
// ("dpts:1024:65535", "spts:1:99") wherever each stands; multiport lists give none.
struct RulePorts {
  std::string source_port;
  std::string destination_port;
};
RulePorts find_ports(std::string_view extra);

// The record of one line of a listing of `chain`; nothing for headings, blank lines, rows of
// fewer than 10 fields and rows whose first field is not all ASCII digits.
std::optional<RuleRecord> parse_rule_row(std::string_view chain, std::string_view line);

// Every rule record of one chain's listing (the tool's standard output).
std::vector<RuleRecord> parse_rule_table(std::string_view chain, std::string_view listing);

// Lists every chain of `chains` in turn. A chain whose listing exits non-zero keeps an empty
// list. A run failure of any listing is passed on, and no partial listing is given.
Outcome<RuleListing> parse_rules(const std::vector<std::string>& chains);

// Appends the record as a JSON object of texts, members sorted by name, in the form of the
// panel's JSON answers (see web/json_text.h).
void append_rule_record_json(std::string& out, const RuleRecord& record);

#endif  // FIREWALL_PANEL_FIREWALL_RULE_LISTING_H_

// The rule-row parser, fed as `iptables -L` output: whatever the text, nothing may crash, and
// every record it gives obeys the listing's contract (a rule number of digits, ten fields and
// more, ports taken from the match text).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/text.h"
#include "firewall/rule_listing.h"

namespace {

bool only_digits_and_colons(const std::string& text) {
  return text.find_first_not_of("0123456789:") == std::string::npos;
}

bool is_field(const std::string& text) { return !text.empty() && text.find_first_of(" \t") == std::string::npos; }

void check_record(const RuleRecord& record, std::string_view listing) {
  if (record.chain != "FUZZ" || record.id.empty() || record.id.find_first_not_of("0123456789") != std::string::npos)
    std::abort();
  for (const std::string* field : {&record.pkts, &record.bytes, &record.target, &record.protocol, &record.opt,
                                   &record.in, &record.out, &record.source, &record.destination}) {
    if (!is_field(*field)) std::abort();
  }
  if (record.raw.empty() || listing.find(record.raw) == std::string_view::npos) std::abort();
  if (!record.extra.empty() && (record.extra.front() == ' ' || record.extra.back() == ' ')) std::abort();
  if (!only_digits_and_colons(record.source_port) || !only_digits_and_colons(record.destination_port)) std::abort();
  if (!record.destination_port.empty() && record.extra.find("dpt") == std::string::npos) std::abort();
  if (!record.source_port.empty() && record.extra.find("spt") == std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string listing(reinterpret_cast<const char*>(data), size);
  // The command runner hands on only output that decodes as UTF-8.
  if (!is_valid_utf8(listing)) return 0;
  const std::vector<RuleRecord> records = parse_rule_table("FUZZ", listing);
  for (const RuleRecord& record : records) check_record(record, listing);

  // The table is its rows read one by one.
  std::size_t next = 0;
  std::string_view rest = listing;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    if (auto record = parse_rule_row("FUZZ", rest.substr(0, end))) {
      if (next >= records.size() || !(*record == records[next])) std::abort();
      ++next;
    }
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  if (next != records.size()) std::abort();
  find_ports(listing);
  return 0;
}

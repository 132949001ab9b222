#ifndef FIREWALL_PANEL_RULES_RULE_REQUEST_H_
#define FIREWALL_PANEL_RULES_RULE_REQUEST_H_

#include <string>

#include "web/http_io.h"

// The thirteen form fields of a rule request (POST /preview, POST /add), each trimmed. A field
// that is absent takes its default below; a field sent empty stays empty.
struct RuleRequest {
  std::string chain;               // "INPUT"
  std::string action;              // "ACCEPT"
  std::string source_mode;         // "any"
  std::string source_value;        // ""
  std::string source_manual;       // ""
  std::string destination_mode;    // "any"
  std::string destination_value;   // ""
  std::string destination_manual;  // ""
  std::string service_mode;        // "object"
  std::string service_value;       // ""
  std::string protocol;            // "tcp"
  std::string source_port;         // ""
  std::string destination_port;    // ""
};

RuleRequest read_rule_request(const Form& form);

#endif  // FIREWALL_PANEL_RULES_RULE_REQUEST_H_

/*
 * Reads a rule request from a submitted form by field name. An absent field takes the default
 * passed as the second argument; a field named without one falls back to what the form's
 * one-argument lookup gives.
 */
#include "rules/rule_request.h"

RuleRequest read_rule_request(const Form& form) {
  RuleRequest request;
  request.chain = form.field("chain", "INPUT");
  request.action = form.field("action", "ACCEPT");
  request.source_mode = form.field("source_mode", "any");
  request.source_value = form.field("source_value");
  request.source_manual = form.field("source_manual");
  request.destination_mode = form.field("destination_mode", "any");
  request.destination_value = form.field("destination_value");
  request.destination_manual = form.field("destination_manual");
  // The service mode defaults to "object", not "any", because the service lookup refuses "any". A
  // form without this field therefore needs a named service object.
  request.service_mode = form.field("service_mode", "object");
  request.service_value = form.field("service_value");
  request.protocol = form.field("protocol", "tcp");
  request.source_port = form.field("source_port");
  request.destination_port = form.field("destination_port");
  return request;
}

/*
 * Implements the add and delete endpoints for address objects and service objects. Each add
 * validates the form first and stores the object only when validation passes. Each delete goes
 * straight to the store. Two local helpers, save_object and delete_object, turn store outcomes
 * into HTTP answers. As a result, the four endpoints differ only in the section name, the checks
 * and the wording of their messages.
 */
#include "objects/address_service_endpoints.h"

#include "objects/object_sections.h"
#include "objects/service_lines.h"
#include "objects/value_lines.h"
#include "rules/validators.h"

using nlohmann::ordered_json;

namespace {

// A failure from put_object becomes a 500 carrying its description; otherwise the caller's success
// text is sent.
void save_object(ObjectStore& store, const std::string& section, const std::string& name, ordered_json value,
                 const std::string& saved_message, httplib::Response& response) {
  if (auto failure = put_object(store, section, name, std::move(value)))
    return send_error(response, 500, failure->description);
  send_message(response, saved_message);
}

// remove_object gives three outcomes: a failed Outcome gives 500, false (no such name) gives 404
// naming the kind, and true gives the success message.
void delete_object(ObjectStore& store, const std::string& section, const std::string& name,
                   const std::string& kind, httplib::Response& response) {
  auto removed = remove_object(store, section, name);
  if (!removed.ok()) return send_error(response, 500, removed.failure().description);
  if (!removed.value()) return send_error(response, 404, kind + " object not found");
  send_message(response, kind + " object " + name + " deleted successfully");
}

}  // namespace

void add_source_object(ObjectStore& store, const Form& form, httplib::Response& response) {
  const std::string name = form.field("name");
  if (!valid_name(name)) return send_error(response, 400, "Invalid source object name");
  const std::vector<std::string> addresses = split_values(form.field("values"));
  if (addresses.empty()) return send_error(response, 400, "No source values provided");
  for (const std::string& address : addresses) {
    if (!valid_ip_or_cidr(address)) return send_error(response, 400, "Invalid IP/CIDR: " + address);
  }
  save_object(store, "source_objects", name, addresses, "Source object " + name + " saved successfully", response);
}

void delete_source_object(ObjectStore& store, const Form& form, httplib::Response& response) {
  delete_object(store, "source_objects", form.field("name"), "Source", response);
}

void add_service_object(ObjectStore& store, const Form& form, httplib::Response& response) {
  const std::string name = form.field("name");
  if (!valid_name(name)) return send_error(response, 400, "Invalid service object name");
  const std::vector<std::string> lines = split_values(form.field("values"));
  if (lines.empty()) return send_error(response, 400, "No service values provided");
  // read_service_lines returns either a ServiceLineRefusal, whose message goes back as the 400
  // text, or the ready JSON entry list that is stored.
  auto entries = read_service_lines(lines);
  if (const auto* refused = std::get_if<ServiceLineRefusal>(&entries))
    return send_error(response, 400, refused->message);
  save_object(store, "service_objects", name, std::move(std::get<ordered_json>(entries)),
              "Service object " + name + " saved successfully", response);
}

void delete_service_object(ObjectStore& store, const Form& form, httplib::Response& response) {
  delete_object(store, "service_objects", form.field("name"), "Service", response);
}

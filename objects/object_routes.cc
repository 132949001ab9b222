/*
 * Wires the object endpoints into the route table and serves the read-only object listing. Each
 * form endpoint is a plain function taking the store. with_store turns such a function into the
 * route table's FormHandler by binding the store.
 */
#include "objects/object_routes.h"

#include "objects/address_service_endpoints.h"
#include "objects/chain_object_endpoints.h"

namespace {

using StoreHandler = void (*)(ObjectStore& store, const Form& form, httplib::Response& response);

// The store is captured by reference, so it must outlive the route table. The request itself is
// ignored and only the parsed form is passed on.
FormHandler with_store(ObjectStore& store, StoreHandler handler) {
  return [&store, handler](const httplib::Request&, const Form& form, httplib::Response& response) {
    handler(store, form, response);
  };
}

}  // namespace

void objects(ObjectStore& store, httplib::Response& response) {
  // This returns an unordered nlohmann::json, whose objects keep their members sorted by name.
  auto document = store.load_objects_sorted();
  if (!document.ok()) return send_error(response, 500, document.failure().description);
  nlohmann::json answer = nlohmann::json::object();
  // Only the three sections are copied into the answer. Any other top-level member of the file,
  // such as "extra", is left out. Moving the sections out is fine because the document is local.
  for (const char* section : {"source_objects", "service_objects", "chain_objects"})
    answer[section] = std::move(document.value()[section]);
  send_json(response, 200, answer);
}

void register_object_routes(RouteTable& routes, ObjectStore& store) {
  routes.get("/objects", [&store](const httplib::Request&, httplib::Response& response) { objects(store, response); });
  routes.post("/objects/source/add", with_store(store, add_source_object));
  routes.post("/objects/source/delete", with_store(store, delete_source_object));
  routes.post("/objects/service/add", with_store(store, add_service_object));
  routes.post("/objects/service/delete", with_store(store, delete_service_object));
  routes.post("/objects/chain/add", with_store(store, add_chain_object));
  routes.post("/objects/chain/delete", with_store(store, delete_chain_object));
}

#include "objects/object_routes.h"

void objects(ObjectStore& store, httplib::Response& response) {
  auto document = store.load_objects();
  if (!document.ok()) return send_error(response, 500, document.failure().description);
  nlohmann::json answer = nlohmann::json::object();
  for (const char* section : {"source_objects", "service_objects", "chain_objects"})
    answer[section] = nlohmann::json(document.value()[section]);
  send_json(response, 200, answer);
}

void register_object_routes(RouteTable& routes, ObjectStore& store) {
  routes.get("/objects", [&store](const httplib::Request&, httplib::Response& response) { objects(store, response); });
}

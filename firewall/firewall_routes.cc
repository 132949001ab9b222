/*
 * Binds the five firewall paths to their handlers in the route table. GET handlers ignore the
 * request, and POST handlers receive the parsed form. Only chain deletion captures the object
 * store, by reference, so the store must outlive the route table's handlers.
 */
#include "firewall/firewall_routes.h"

#include "firewall/chain_endpoints.h"
#include "firewall/listing_endpoints.h"

void register_firewall_routes(RouteTable& routes, ObjectStore& store) {
  routes.get("/meta", [](const httplib::Request&, httplib::Response& response) { meta(response); });
  routes.get("/rules", [](const httplib::Request&, httplib::Response& response) { rules(response); });
  routes.post("/chain/add", [](const httplib::Request&, const Form& form, httplib::Response& response) {
    add_chain(form, response);
  });
  routes.post("/chain/delete", [&store](const httplib::Request&, const Form& form, httplib::Response& response) {
    delete_chain(store, form, response);
  });
  routes.post("/flush", [](const httplib::Request&, const Form& form, httplib::Response& response) {
    flush_chain(form, response);
  });
}

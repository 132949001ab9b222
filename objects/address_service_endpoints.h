#ifndef FIREWALL_PANEL_OBJECTS_ADDRESS_SERVICE_ENDPOINTS_H_
#define FIREWALL_PANEL_OBJECTS_ADDRESS_SERVICE_ENDPOINTS_H_

#include <httplib.h>

#include "objects/object_store.h"
#include "web/http_io.h"

// The endpoints that add, replace and remove address objects (called source objects in their
// messages) and service objects. An add checks the name and every value before the store is
// touched, and answers 400 with the first fault; it then stores the object in one change cycle,
// replacing an object of the same name in its place. A delete takes the name as given, without
// checking it, and answers 404 without writing the file when the object is missing. A store
// that cannot be read or written gives 500 with the failure's description. None of them touches
// the firewall or looks for users of an object.

// POST /objects/source/add: fields `name`, `values` (addresses, see value_lines.h).
void add_source_object(ObjectStore& store, const Form& form, httplib::Response& response);
// POST /objects/source/delete: field `name`.
void delete_source_object(ObjectStore& store, const Form& form, httplib::Response& response);
// POST /objects/service/add: fields `name`, `values` (service lines, see service_lines.h).
void add_service_object(ObjectStore& store, const Form& form, httplib::Response& response);
// POST /objects/service/delete: field `name`.
void delete_service_object(ObjectStore& store, const Form& form, httplib::Response& response);

#endif  // FIREWALL_PANEL_OBJECTS_ADDRESS_SERVICE_ENDPOINTS_H_

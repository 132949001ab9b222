#ifndef FIREWALL_PANEL_OBJECTS_CHAIN_OBJECT_ENDPOINTS_H_
#define FIREWALL_PANEL_OBJECTS_CHAIN_OBJECT_ENDPOINTS_H_

#include <httplib.h>

#include "objects/object_store.h"
#include "web/http_io.h"

// The endpoints that keep chain objects (a description attached to a chain name) and the
// firewall's chains in step. The store is changed first and the firewall second; nothing is
// undone when the firewall step fails. A refusal of `iptables` is answered 500 with the tool's
// standard error unaltered; a store that cannot be read or written, or a run failure of the
// tool, gives 500 with the failure's description.

// POST /objects/chain/add: fields `name` (checked with valid_chain_name, else 400) and
// `description`. Saves the chain object in its place (or after the last), then runs
// `iptables -N name` when the chain list lacks the name; a built-in or existing chain is not
// created. One success message either way.
void add_chain_object(ObjectStore& store, const Form& form, httplib::Response& response);

// POST /objects/chain/delete: fields `name` (not checked; 404 without writing the file or
// running anything when there is no such chain object) and `delete_iptables_chain`. Removes the
// object; then, only when `delete_iptables_chain` is exactly "1" (untrimmed), flushes and
// deletes the chain if the chain list holds it and it is not built in.
void delete_chain_object(ObjectStore& store, const Form& form, httplib::Response& response);

#endif  // FIREWALL_PANEL_OBJECTS_CHAIN_OBJECT_ENDPOINTS_H_

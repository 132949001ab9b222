#ifndef FIREWALL_PANEL_FIREWALL_CHAIN_ENDPOINTS_H_
#define FIREWALL_PANEL_FIREWALL_CHAIN_ENDPOINTS_H_

#include <httplib.h>

#include "objects/object_store.h"
#include "web/http_io.h"

// Create, delete and flush chains of the filter table with `iptables`. Each reads the form
// field `chain` (trimmed) and runs no tool before the name passes valid_chain_name. Refusals
// are 400 with `error`; a tool run that exits non-zero is 500 with its standard error exactly
// as written (final line feed included); a run failure or a store failure is 500 with its
// description. They hold no state and lock nothing between the chain-list test and the run.

// POST /chain/add: `iptables -N`. The object store is not touched.
void add_chain(const Form& form, httplib::Response& response);

// POST /chain/delete: `iptables -F`, then `-X`; only after both succeeded is the chain object
// of that name dropped, in one change cycle of the store that writes nothing when there is no
// such object.
void delete_chain(ObjectStore& store, const Form& form, httplib::Response& response);

// POST /flush: `iptables -F` on any chain of the chain list, built-in chains included.
void flush_chain(const Form& form, httplib::Response& response);

#endif  // FIREWALL_PANEL_FIREWALL_CHAIN_ENDPOINTS_H_

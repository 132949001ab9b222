#ifndef FIREWALL_PANEL_OBJECTS_OBJECT_SECTIONS_H_
#define FIREWALL_PANEL_OBJECTS_OBJECT_SECTIONS_H_

#include <string>

#include <nlohmann/json.hpp>

#include "app/outcome.h"
#include "objects/object_store.h"

// Adding, replacing and removing one object of a section ("source_objects", "service_objects"
// or "chain_objects"), each as one change cycle of the store. Both fail when the store cannot
// be read or written, and when the section in the file is not a JSON object (a store edited by
// hand), in which case the file is left as it was. Safe from any thread.

// Sets the object `name` to `value`: an object of that name keeps its place in the section, a
// new one goes after the last.
MaybeFailure put_object(ObjectStore& store, const std::string& section, const std::string& name,
                        nlohmann::ordered_json value);

// Removes the object `name`, the others keeping their order. Gives false, and does not write
// the file, when the section has no object of that name.
Outcome<bool> remove_object(ObjectStore& store, const std::string& section, const std::string& name);

#endif  // FIREWALL_PANEL_OBJECTS_OBJECT_SECTIONS_H_

#ifndef FIREWALL_PANEL_OBJECTS_DEFAULT_OBJECTS_H_
#define FIREWALL_PANEL_OBJECTS_DEFAULT_OBJECTS_H_

#include <nlohmann/json.hpp>

// The store document written when the object store file is created: 4 address objects,
// 30 service objects with 34 entries (ports as JSON texts) and 3 chain objects, in order.
const nlohmann::ordered_json& DEFAULT_OBJECTS();

#endif  // FIREWALL_PANEL_OBJECTS_DEFAULT_OBJECTS_H_

#ifndef FIREWALL_PANEL_RULES_VALUE_LOOKUPS_H_
#define FIREWALL_PANEL_RULES_VALUE_LOOKUPS_H_

#include <string>
#include <vector>

#include "objects/object_store.h"
#include "rules/composition.h"

// The three lookups that turn the source, destination and service of a rule request into lists
// of values. Each loads the object store first, whatever the mode (so even mode "any" creates a
// missing store file), and passes a store failure on unchanged. A list given holds at least one
// element. Address texts come as stored, untrimmed and unvetted: the builder tests them.

// One service entry read as text: an absent protocol reads "all", an absent port "", a stored
// string as itself and any other JSON value as its JSON text (22 reads "22"); then trimmed.
struct ServiceEntry {
  std::string protocol;
  std::string source_port;
  std::string destination_port;
};

// Mode "any": {""}. Mode "object": the list of the address object `value` in source_objects,
// "Unknown source object" when there is none or it is empty. Mode "manual": {manual}. Any other
// mode: "Invalid source mode".
Composition<std::vector<std::string>> get_source_values(ObjectStore& store, const std::string& mode,
                                                        const std::string& value, const std::string& manual);

// The same with "Unknown destination object" and "Invalid destination mode"; destinations are
// looked up among the same address objects (source_objects).
Composition<std::vector<std::string>> get_destination_values(ObjectStore& store, const std::string& mode,
                                                             const std::string& value, const std::string& manual);

// Mode "object": the entries of the service object `value` in service_objects, "Unknown service
// object" when there is none, it is empty, or it is not a list of JSON objects. Mode "manual":
// one entry of the three typed texts. Any other mode, "any" included: "Invalid service mode".
Composition<std::vector<ServiceEntry>> get_service_values(ObjectStore& store, const std::string& mode,
                                                          const std::string& value, const std::string& protocol,
                                                          const std::string& source_port,
                                                          const std::string& destination_port);

#endif  // FIREWALL_PANEL_RULES_VALUE_LOOKUPS_H_

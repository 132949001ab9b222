/*
 * Turns the source, destination and service parts of a rule request into value lists read from the
 * stored objects document. The two address lookups share get_address_values and differ only in the
 * refusal texts passed as AddressMessages. The service lookup reads each entry's members through
 * entry_member and stored_text, so a non-string JSON value becomes its JSON text before trimming.
 * The document is loaded before the mode is examined, so a store failure wins over a bad mode.
 */
#include "rules/value_lookups.h"

#include "app/text.h"

using nlohmann::ordered_json;

namespace {

// Refusal texts that tell a source lookup from a destination one; both point at string literals.
struct AddressMessages {
  const char* unknown_object;
  const char* invalid_mode;
};

// The stored member `name` of a section, or nullptr.
const ordered_json* find_object(const ordered_json& document, const char* section, const std::string& name) {
  // A missing section, or one that is not a JSON object, reads as no match rather than as an
  // error.
  const auto objects = document.find(section);
  if (objects == document.end() || !objects->is_object()) return nullptr;
  const auto found = objects->find(name);
  return found == objects->end() ? nullptr : &*found;
}

// A stored string as itself, any other value as its JSON text, so that an odd value is named in
// the message that refuses it rather than being read as something harmless.
std::string stored_text(const ordered_json& value) {
  // For example, the number 22 gives "22", null gives "null" and a string gives its characters
  // without quotes.
  return value.is_string() ? value.get<std::string>() : value.dump();
}

std::string entry_member(const ordered_json& entry, const char* member, const char* absent) {
  const auto found = entry.find(member);
  // The absent default is trimmed too. Trimming applies to stored strings and JSON texts alike.
  return trim(found == entry.end() ? std::string(absent) : stored_text(*found));
}

Composition<std::vector<std::string>> get_address_values(ObjectStore& store, const std::string& mode,
                                                         const std::string& value, const std::string& manual,
                                                         const AddressMessages& messages) {
  const Outcome<ordered_json> document = store.load_objects();
  if (!document.ok()) return document.failure();
  // A single empty string stands for no address restriction and keeps the list non-empty.
  if (mode == "any") return std::vector<std::string>{""};
  // The manual text is passed on unvetted and untrimmed, even when it is empty.
  if (mode == "manual") return std::vector<std::string>{manual};
  if (mode != "object") return CompositionError{messages.invalid_mode};

  const ordered_json* addresses = find_object(document.value(), "source_objects", value);
  if (addresses == nullptr || !addresses->is_array() || addresses->empty()) {
    return CompositionError{messages.unknown_object};
  }
  std::vector<std::string> values;
  // Unlike service members, address members are not trimmed. A non-string member becomes its JSON
  // text, so 10 reads "10" and a nested list reads as its bracketed text.
  for (const ordered_json& address : *addresses) values.push_back(stored_text(address));
  return values;
}

}  // namespace

Composition<std::vector<std::string>> get_source_values(ObjectStore& store, const std::string& mode,
                                                        const std::string& value, const std::string& manual) {
  return get_address_values(store, mode, value, manual, {"Unknown source object", "Invalid source mode"});
}

Composition<std::vector<std::string>> get_destination_values(ObjectStore& store, const std::string& mode,
                                                             const std::string& value, const std::string& manual) {
  return get_address_values(store, mode, value, manual,
                            {"Unknown destination object", "Invalid destination mode"});
}

Composition<std::vector<ServiceEntry>> get_service_values(ObjectStore& store, const std::string& mode,
                                                          const std::string& value, const std::string& protocol,
                                                          const std::string& source_port,
                                                          const std::string& destination_port) {
  const Outcome<ordered_json> document = store.load_objects();
  if (!document.ok()) return document.failure();
  // Manual mode uses the protocol and ports as the form gave them; the "all" default for an absent
  // protocol does not apply here.
  if (mode == "manual") return std::vector<ServiceEntry>{{protocol, source_port, destination_port}};
  if (mode != "object") return CompositionError{"Invalid service mode"};

  const ordered_json* entries = find_object(document.value(), "service_objects", value);
  if (entries == nullptr || !entries->is_array() || entries->empty()) {
    return CompositionError{"Unknown service object"};
  }
  std::vector<ServiceEntry> values;
  for (const ordered_json& entry : *entries) {
    // Read as an entry without members, a stray value would become protocol "all": a rule
    // that matches everything. Such an object is refused instead.
    if (!entry.is_object()) return CompositionError{"Unknown service object"};
    values.push_back({entry_member(entry, "protocol", "all"), entry_member(entry, "source_port", ""),
                      entry_member(entry, "destination_port", "")});
  }
  return values;
}

/*
 * Edits a single section member inside one change_objects cycle. A section that is not a JSON
 * object is reported as an io Failure after the change is declined, so the file is not rewritten.
 */
#include "objects/object_sections.h"

using nlohmann::ordered_json;

namespace {

Failure not_an_object(const ObjectStore& store, const std::string& section) {
  return Failure{FailureKind::io, "The object store " + store.path() + " cannot be changed: its member " + section +
                                      " is not a JSON object"};
}

}  // namespace

MaybeFailure put_object(ObjectStore& store, const std::string& section, const std::string& name, ordered_json value) {
  MaybeFailure damaged;
  auto failure = store.change_objects([&](ordered_json& document) {
    // The load adds any missing section of the three, so this finds an object there. A section
    // name outside those three is inserted as null and then fails the object check.
    ordered_json& objects = document[section];
    if (!objects.is_object()) {
      damaged = not_an_object(store, section);
      return false;
    }
    objects[name] = std::move(value);
    return true;
  });
  // A store failure takes precedence. damaged is set only when the lambda declined, in which case
  // nothing was written.
  return failure ? failure : damaged;
}

Outcome<bool> remove_object(ObjectStore& store, const std::string& section, const std::string& name) {
  MaybeFailure damaged;
  bool found = false;
  auto failure = store.change_objects([&](ordered_json& document) {
    ordered_json& objects = document[section];
    if (!objects.is_object()) {
      damaged = not_an_object(store, section);
      return false;
    }
    found = objects.erase(name) != 0;
    // Returning found means a missing name declines the change, so the file keeps its bytes.
    return found;
  });
  if (failure) return *failure;
  if (damaged) return *damaged;
  return found;
}

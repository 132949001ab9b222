#ifndef FIREWALL_PANEL_OBJECTS_OBJECT_STORE_H_
#define FIREWALL_PANEL_OBJECTS_OBJECT_STORE_H_

#include <functional>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "app/outcome.h"

// The object store: one JSON file holding the sections source_objects, service_objects and
// chain_objects, read afresh at every use and rewritten whole at every change.
//
// A save writes a temporary file in the store's directory, flushes it to disk and renames it
// over the store (keeping the store's file mode), so the file is always either the old or the
// new document, even after a crash or a failed write. Change cycles (load, change, save) run
// one at a time under the store's own lock, so no change is lost; a plain load takes no lock.
// All members are safe to call from many request threads at once.
class ObjectStore {
 public:
  explicit ObjectStore(std::string path);
  ObjectStore(const ObjectStore&) = delete;
  ObjectStore& operator=(const ObjectStore&) = delete;

  const std::string& path() const { return path_; }

  // Creates the file with DEFAULT_OBJECTS when nothing exists at the path; else does nothing.
  MaybeFailure ensure_objects_file();

  // Gives the store document with all three sections present (missing ones appended, empty).
  // Creates a missing file first. Never writes an existing file. Fails with kind `decoding`
  // when the file is not UTF-8 JSON (a byte-order mark included), with kind `io` when it cannot
  // be read, is a directory or its top level is not an object.
  Outcome<nlohmann::ordered_json> load_objects();
  // load_objects with the members of every object sorted by name, for readers that only answer.
  Outcome<nlohmann::json> load_objects_sorted();

  // Replaces the file's content with `document` in the file layout.
  MaybeFailure save_objects(const nlohmann::ordered_json& document);

  // One change cycle under the lock: load, let `change` edit the document, and save it when
  // `change` returns true. When `change` returns false the file is not written.
  MaybeFailure change_objects(const std::function<bool(nlohmann::ordered_json& document)>& change);

 private:
  MaybeFailure ensure_locked();
  Outcome<nlohmann::ordered_json> load_locked();
  Outcome<nlohmann::ordered_json> read_document() const;

  const std::string path_;
  std::mutex cycle_mutex_;
};

#endif  // FIREWALL_PANEL_OBJECTS_OBJECT_STORE_H_

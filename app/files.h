#ifndef FIREWALL_PANEL_APP_FILES_H_
#define FIREWALL_PANEL_APP_FILES_H_

#include <string>

#include <nlohmann/json.hpp>

#include "app/outcome.h"

// Whole-file helpers for the two JSON files the panel keeps.

// True when any file-system entry (file, directory, link, even a dangling one) is at `path`.
bool path_exists(const std::string& path);

// Reads the whole file. Fails (kind io) when it cannot be opened or read, or is a directory.
Outcome<std::string> read_whole_file(const std::string& path);

// Parses `text` read from the file `name` as one JSON document in UTF-8. Fails with kind
// `decoding` when the text begins with a byte-order mark, is not UTF-8 or is not JSON, and with
// kind `io` when its top level is not a JSON object. When a member name appears twice in one
// object the later value counts.
Outcome<nlohmann::ordered_json> parse_json_object(const std::string& text, const std::string& name);
// The same with the members of every object sorted by name, for readers that only answer (the
// answers sort them anyway); about twice as fast as keeping the order.
Outcome<nlohmann::json> parse_json_object_sorted(const std::string& text, const std::string& name);

// The layout the panel writes its files in: two-space indentation, members in document order,
// non-ASCII characters as themselves, no final line break.
std::string dump_file_layout(const nlohmann::ordered_json& document);

// The directory that holds the running program, found through /proc/self/exe. The page
// templates travel with the program in its subdirectory "templates".
std::string program_directory();

#endif  // FIREWALL_PANEL_APP_FILES_H_

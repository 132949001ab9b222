#ifndef FIREWALL_PANEL_APP_SETTINGS_H_
#define FIREWALL_PANEL_APP_SETTINGS_H_

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/outcome.h"

// The settings file, its defaults and the values derived from it once at start.
//
// The file is read once and never rewritten: it is only created, with DEFAULT_CONFIG, when no
// entry of that name exists. Everything here is fixed before the server starts and read
// without locks afterwards.

inline constexpr const char* CONFIG_FILE = "config.json";
inline constexpr const char* PLACEHOLDER_SECRET_KEY = "REPLACE_WITH_YOUR_OWN_KEYS";

// The default settings, in the order a new settings file lists them.
const nlohmann::ordered_json& DEFAULT_CONFIG();

// Creates CONFIG_FILE (mode 0600, DEFAULT_CONFIG in the store layout, no final line break)
// when no file-system entry of that name exists in the working directory; otherwise does
// nothing. Fails when the file cannot be created or written.
MaybeFailure ensure_config_file();

// Calls ensure_config_file(), reads CONFIG_FILE and gives DEFAULT_CONFIG with every member of
// the file put over it. Fails, leaving the file untouched, when it cannot be read, begins with
// a byte-order mark, is not UTF-8, is not JSON or does not hold a JSON object.
Outcome<nlohmann::ordered_json> load_config();

// Looks up one environment variable; std::nullopt when it is not set at all.
using EnvironmentReader = std::function<std::optional<std::string>(const std::string& name)>;
std::optional<std::string> read_process_environment(const std::string& name);

// The merged settings and the values derived from them.
struct Settings {
  nlohmann::ordered_json config;           // CONFIG
  std::string objects_file;                // OBJECTS_FILE
  std::string pam_service;                 // PAM_SERVICE
  std::vector<std::string> allowed_users;  // ALLOWED_USERS; empty means no limit
  std::string secret_key;                  // as configured; empty when null
};

// Derives OBJECTS_FILE, PAM_SERVICE, ALLOWED_USERS and the secret key from the merged settings
// and the environment (PAM_SERVICE, ALLOWED_USERS, SESSION_SECRET_KEY), in that order. Fails
// when a setting has a type the panel cannot use (objects_file not a text, allowed_users not
// a list of texts or null, secret_key not a text or null, pam_service not a text).
Outcome<Settings> derive_settings(nlohmann::ordered_json config, const EnvironmentReader& env);

// The port to listen on: a number cut toward zero, a text holding a decimal whole number
// (optional sign, white space around it), true as 1 and false as 0. std::nullopt for anything
// else. The result may lie outside 0 to 65535; binding then fails.
std::optional<long long> convert_port(const nlohmann::ordered_json& value);

// Debug mode is off for false, null, zero, an empty text, list or object; on for all else.
bool debug_enabled(const nlohmann::ordered_json& value);

#endif  // FIREWALL_PANEL_APP_SETTINGS_H_

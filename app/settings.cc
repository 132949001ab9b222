/*
 * Builds the start-time settings in three stages. ensure_config_file writes the defaults only when
 * no entry named CONFIG_FILE exists. load_config lays the file's top-level members over
 * DEFAULT_CONFIG. derive_settings checks types and lets environment variables override the service
 * name, the user list and the secret key. convert_port and debug_enabled turn loosely typed values
 * into a port number and a flag.
 */
#include "app/settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "app/files.h"
#include "app/text.h"

using nlohmann::ordered_json;

const ordered_json& DEFAULT_CONFIG() {
  // Built on the first call and shared afterwards. The assignments below fix the member order a
  // new file is written in.
  static const ordered_json defaults = [] {
    ordered_json d = ordered_json::object();
    d["host"] = "0.0.0.0";
    d["port"] = 5000;
    d["debug"] = false;
    d["objects_file"] = "objects.json";
    d["pam_service"] = "login";
    d["allowed_users"] = ordered_json::array();
    d["secret_key"] = PLACEHOLDER_SECRET_KEY;
    return d;
  }();
  return defaults;
}

MaybeFailure ensure_config_file() {
  // path_exists uses lstat, so even a dangling link counts as present. If another process creates
  // the file between this check and the open, O_EXCL makes open fail with EEXIST. That counts as
  // success, so an existing file is never overwritten.
  if (path_exists(CONFIG_FILE)) return std::nullopt;
  const int fd = ::open(CONFIG_FILE, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return std::nullopt;
    return Failure{FailureKind::io, std::string("Cannot create ") + CONFIG_FILE + ": " + std::strerror(errno)};
  }
  const std::string text = dump_file_layout(DEFAULT_CONFIG());
  std::size_t written = 0;
  // write may accept fewer bytes than asked, so the loop continues from where it stopped. A signal
  // interrupt retries the write.
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Failure failure{FailureKind::io, std::string("Cannot write ") + CONFIG_FILE + ": " + std::strerror(errno)};
      ::close(fd);
      return failure;
    }
    written += static_cast<std::size_t>(n);
  }
  // The close result is checked too, since a write error can be reported only at close.
  if (::close(fd) != 0)
    return Failure{FailureKind::io, std::string("Cannot write ") + CONFIG_FILE + ": " + std::strerror(errno)};
  return std::nullopt;
}

Outcome<ordered_json> load_config() {
  if (auto failure = ensure_config_file()) return *failure;
  auto text = read_whole_file(CONFIG_FILE);
  if (!text.ok()) return text.failure();
  auto file = parse_json_object(text.value(), CONFIG_FILE);
  if (!file.ok()) return file.failure();
  ordered_json merged = DEFAULT_CONFIG();
  // Only top-level members merge. A file holding {"port": 8080} changes the port and keeps every
  // other default. Members the defaults lack are kept and placed after them.
  for (const auto& [key, value] : file.value().items()) merged[key] = value;
  return merged;
}

std::optional<std::string> read_process_environment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

namespace {

// ALLOWED_USERS from the environment: split at commas, pieces trimmed, empty pieces dropped.
std::vector<std::string> split_user_list(const std::string& text) {
  std::vector<std::string> users;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    // Example: "u1, ,u2," gives the pieces "u1", "", "u2" and "", and only ["u1", "u2"] is kept.
    std::string piece = trim(std::string_view(text).substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!piece.empty()) users.push_back(std::move(piece));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return users;
}

Failure bad_setting(const std::string& key, const std::string& expected) {
  return Failure{FailureKind::io, std::string(CONFIG_FILE) + ": \"" + key + "\" must be " + expected};
}

}  // namespace

Outcome<Settings> derive_settings(ordered_json config, const EnvironmentReader& env) {
  Settings settings;
  // operator[] on this non-const copy adds a null member when the key is missing, and null then
  // fails the text check.
  const ordered_json& objects_file = config["objects_file"];
  if (!objects_file.is_string()) return bad_setting("objects_file", "a text");
  settings.objects_file = objects_file.get<std::string>();

  // A set variable wins even when it is empty. ALLOWED_USERS below differs: a blank value falls
  // back to the file.
  if (auto service = env("PAM_SERVICE")) {
    settings.pam_service = *service;
  } else {
    const ordered_json& pam_service = config["pam_service"];
    if (!pam_service.is_string()) return bad_setting("pam_service", "a text");
    settings.pam_service = pam_service.get<std::string>();
  }

  const std::string env_allowed_users = trim(env("ALLOWED_USERS").value_or(""));
  if (!env_allowed_users.empty()) {
    settings.allowed_users = split_user_list(env_allowed_users);
  } else {
    const ordered_json& allowed_users = config["allowed_users"];
    // Null is accepted because iterating a null value yields nothing, which leaves the list empty.
    if (!allowed_users.is_null() && !allowed_users.is_array())
      return bad_setting("allowed_users", "a list of texts");
    for (const auto& user : allowed_users) {
      if (!user.is_string()) return bad_setting("allowed_users", "a list of texts");
      settings.allowed_users.push_back(user.get<std::string>());
    }
  }

  if (auto key = env("SESSION_SECRET_KEY")) {
    settings.secret_key = *key;
  } else {
    const ordered_json& secret_key = config["secret_key"];
    if (!secret_key.is_null() && !secret_key.is_string()) return bad_setting("secret_key", "a text");
    if (secret_key.is_string()) settings.secret_key = secret_key.get<std::string>();
  }
  settings.config = std::move(config);
  return settings;
}

std::optional<long long> convert_port(const ordered_json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_number_float()) {
    // Floats are cut toward zero: 5000.9 gives 5000 and -0.7 gives 0. Values beyond 9e18 are
    // refused so that the cast stays within the range of long long.
    const double number = std::trunc(value.get<double>());
    if (!std::isfinite(number) || std::fabs(number) > 9.0e18) return std::nullopt;
    return static_cast<long long>(number);
  }
  if (!value.is_string()) return std::nullopt;
  const std::string text = trim(value.get<std::string>());
  const char* begin = text.data();
  const char* end = begin + text.size();
  // from_chars accepts a leading minus but not a plus, so the plus is skipped here. "+-5" is
  // refused rather than read as -5.
  if (begin != end && *begin == '+') {
    ++begin;
    if (begin == end || *begin == '-') return std::nullopt;
  }
  long long port = 0;
  const auto [ptr, ec] = std::from_chars(begin, end, port);
  // The whole trimmed text must be consumed. "8080x" stops early and fails, and a number too large
  // for long long sets an error code.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return port;
}

bool debug_enabled(const ordered_json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  // Every number is compared as a double, so 0 and -0.0 are off and 0.1 is on.
  if (value.is_number()) return value.get<double>() != 0.0;
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  if (value.is_array() || value.is_object()) return !value.empty();
  return true;
}

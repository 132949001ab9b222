/*
 * Tests how Settings come from DEFAULT_CONFIG, a config file's keys and environment variables.
 * merged_with lays the file's keys over the defaults, and environment turns a map into an
 * EnvironmentReader that answers nullopt for absent names. derive runs derive_settings on both; on
 * failure it records the problem and returns an empty Settings. The tables fix, per setting,
 * whether the variable or the file wins, which file types are refused, and how convert_port and
 * debug_enabled turn JSON values into a port and a flag.
 */
#include "app/settings.h"

#include <map>

#include <gtest/gtest.h>

using nlohmann::ordered_json;

namespace {

// The map is captured by value, so the reader stays usable after the caller's map is gone. A name
// present with an empty value yields an empty string rather than nullopt, which the empty-override
// cases depend on.
EnvironmentReader environment(std::map<std::string, std::string> variables) {
  return [variables](const std::string& name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

ordered_json merged_with(const ordered_json& file) {
  ordered_json config = DEFAULT_CONFIG();
  // Assigning an existing key keeps it at its default position, and a new key is appended at the
  // end; the ordering test checks exactly this.
  for (const auto& [key, value] : file.items()) config[key] = value;
  return config;
}

Settings derive(const ordered_json& file, std::map<std::string, std::string> variables = {}) {
  auto settings = derive_settings(merged_with(file), environment(std::move(variables)));
  // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
  // The failure description is only read when there is one.
  EXPECT_TRUE(settings.ok()) << (settings.ok() ? "" : settings.failure().description);
  // A default Settings lets the calling test go on and report its own mismatch instead of stopping
  // here.
  return settings.ok() ? settings.value() : Settings{};
}

using Users = std::vector<std::string>;

}  // namespace

TEST(Settings, DefaultsKeepTheirOrderAndUnknownKeysFollow) {
  // Example: port is a default key, so 5986 replaces its value in place, while zeta is unknown and
  // lands after secret_key.
  const ordered_json config = merged_with({{"zeta", 1}, {"port", 5986}});
  std::vector<std::string> keys;
  for (const auto& [key, value] : config.items()) keys.push_back(key);
  EXPECT_EQ((std::vector<std::string>{"host", "port", "debug", "objects_file", "pam_service", "allowed_users",
                                      "secret_key", "zeta"}),
            keys);
  EXPECT_EQ(5986, config["port"]);
}

TEST(Settings, AllowedUsersFromEnvironmentOrFile) {
  const struct {
    ordered_json file_users;
    std::optional<std::string> env;
    Users expected;
  } cases[] = {
      {ordered_json::array({"carol"}), std::nullopt, {"carol"}},
      {ordered_json::array({"carol"}), " alice , ,bob ", {"alice", "bob"}},
      {ordered_json::array({"carol"}), " \t ", {"carol"}},           // blank counts as unset
      {ordered_json::array({"carol"}), ",", {}},                     // a lone comma: no limit
      {ordered_json::array({"carol"}), "bob,bob", {"bob", "bob"}},   // duplicates stay
      {ordered_json::array({" carol "}), std::nullopt, {" carol "}},  // file items are not trimmed
      {nullptr, std::nullopt, {}},                                    // null counts as empty
  };
  // A blank variable acts as unset, but one holding only separators gives an empty list. Items
  // taken from the variable are trimmed and empty ones dropped, while file items are kept
  // verbatim.
  for (const auto& c : cases) {
    std::map<std::string, std::string> variables;
    // The variable is only set when the case has one, so the nullopt cases test the file value
    // alone.
    if (c.env) variables["ALLOWED_USERS"] = *c.env;
    EXPECT_EQ(c.expected, derive({{"allowed_users", c.file_users}}, variables).allowed_users)
        << c.env.value_or("(unset)");
  }
}

TEST(Settings, PamServiceAndSecretKeyFromEnvironmentEvenWhenEmpty) {
  EXPECT_EQ("login", derive({}).pam_service);
  EXPECT_EQ("other", derive({{"pam_service", "other"}}).pam_service);
  // An empty PAM_SERVICE still overrides the file, and this variable is not trimmed, unlike
  // ALLOWED_USERS.
  EXPECT_EQ("", derive({{"pam_service", "other"}}, {{"PAM_SERVICE", ""}}).pam_service);
  EXPECT_EQ(" sshd ", derive({}, {{"PAM_SERVICE", " sshd "}}).pam_service);

  EXPECT_EQ(PLACEHOLDER_SECRET_KEY, derive({}).secret_key);
  // A null secret_key in the file gives an empty key, whereas a null pam_service is refused in the
  // type test below.
  EXPECT_EQ("", derive({{"secret_key", nullptr}}).secret_key);
  EXPECT_EQ("", derive({{"secret_key", "file key"}}, {{"SESSION_SECRET_KEY", ""}}).secret_key);
  EXPECT_EQ("env key", derive({{"secret_key", "file key"}}, {{"SESSION_SECRET_KEY", "env key"}}).secret_key);
}

TEST(Settings, ObjectsFileHasNoEnvironmentOverride) {
  EXPECT_EQ("objects.json", derive({}).objects_file);
  // OBJECTS_FILE is set only to show that it is ignored.
  EXPECT_EQ("data/store.json", derive({{"objects_file", "data/store.json"}}, {{"OBJECTS_FILE", "x"}}).objects_file);
}

TEST(Settings, SettingsOfUnusableTypesAreRefused) {
  const ordered_json files[] = {
      {{"objects_file", 7}},
      {{"allowed_users", "alice"}},
      {{"allowed_users", {"alice", 3}}},
      {{"secret_key", 12345}},
      {{"pam_service", nullptr}},
  };
  // derive_settings is called directly because derive would count each expected refusal as a test
  // failure.
  for (const auto& file : files) EXPECT_FALSE(derive_settings(merged_with(file), environment({})).ok()) << file.dump();
}

TEST(Settings, PortConversion) {
  const struct {
    ordered_json value;
    std::optional<long long> port;
  } cases[] = {
      {5000, 5000},        {"5985", 5985},       {" +5985\n", 5985},  {"-1", -1},
      {5000.9, 5000},      {-2.7, -2},           {true, 1},           {false, 0},
      {"5985.0", std::nullopt}, {"0x50", std::nullopt}, {"", std::nullopt}, {"five", std::nullopt},
      {"+-1", std::nullopt},    {nullptr, std::nullopt}, {ordered_json::array({5000}), std::nullopt},
      {ordered_json::object(), std::nullopt},
  };
  // Integers and decimal strings with surrounding white space and one sign are accepted. Floats
  // and booleans convert numerically, truncating toward zero (-2.7 gives -2), and "-1" converts as
  // is. Strings with a point, hex, empty or non-numeric strings, null, arrays and objects give
  // nullopt.
  for (const auto& c : cases) EXPECT_EQ(c.port, convert_port(c.value)) << c.value.dump();
}

TEST(Settings, DebugTruthValue) {
  const struct {
    ordered_json value;
    bool on;
  } cases[] = {
      {false, false}, {nullptr, false}, {0, false},  {0.0, false}, {"", false},
      {ordered_json::array(), false},   {ordered_json::object(), false},
      {true, true},   {"false", true},  {1, true},   {-0.5, true}, {ordered_json::array({0}), true},
  };
  // Off for false, null, zero, the empty string and empty containers. Everything else is on,
  // including the string "false" and the array [0].
  for (const auto& c : cases) EXPECT_EQ(c.on, debug_enabled(c.value)) << c.value.dump();
}

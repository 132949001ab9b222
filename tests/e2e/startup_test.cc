// Start-up: the files a first start writes, settings that change how the panel listens, and
// start failures that stop the program and leave the settings file untouched.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/files.h"
#include "tests/harness/panel_process.h"

namespace {

// The exact settings text a first start writes: two-space indent, keys in this order, no final
// newline.
const char* DEFAULT_CONFIG_TEXT =
    "{\n"
    "  \"host\": \"0.0.0.0\",\n"
    "  \"port\": 5000,\n"
    "  \"debug\": false,\n"
    "  \"objects_file\": \"objects.json\",\n"
    "  \"pam_service\": \"login\",\n"
    "  \"allowed_users\": [],\n"
    "  \"secret_key\": \"REPLACE_WITH_YOUR_OWN_KEYS\"\n"
    "}";

std::string default_objects_text() {
  // A failed read yields "", so the comparison fails visibly instead of throwing.
  auto text = read_whole_file(TEST_DATA_DIR "/default_objects.json");
  return text.ok() ? text.value() : "";
}

TEST(Startup, FirstStartWritesBothFilesWithTheDefaults) {
  PanelProcess panel;
  ASSERT_TRUE(panel.start()) << panel.standard_error();
  EXPECT_EQ(DEFAULT_CONFIG_TEXT, panel.read_file("config.json"));
  EXPECT_EQ(default_objects_text(), panel.read_file("objects.json"));
  struct stat info;
  ASSERT_EQ(0, ::stat(panel.path("config.json").c_str(), &info));
  // Masking with 0777 drops the file-type bits and keeps only the permissions, which must be owner
  // read and write.
  EXPECT_EQ(0600u, info.st_mode & 0777);
}

TEST(Startup, PortSettingsThatListen) {
  const struct {
    const char* config;
    int port;
  } cases[] = {
      {R"({"port": 5986})", 5986},
      {R"({"port": " 5985 "})", 5985},
      {R"({"port": 5000.9, "debug": "false", "unknown": [1]})", 5000},
  };
  // Each setting must let the panel start: a number, a quoted number whose blanks are trimmed, and
  // 5000.9 truncated to 5000, with a string debug value and an unknown key not stopping the start.
  for (const auto& c : cases) {
    PanelOptions options;
    options.files["config.json"] = c.config;
    options.port = c.port;
    PanelProcess panel(options);
    EXPECT_TRUE(panel.start()) << c.config << "\n" << panel.standard_error();
    EXPECT_EQ(c.config, panel.read_file("config.json")) << "the settings file is never completed or rewritten";
  }
}

TEST(Startup, FailuresStopTheStartAndLeaveTheSettingsFileAlone) {
  const struct {
    const char* config;
    bool objects_written;  // the store is made before the port is converted
  } cases[] = {
      {"{\"port\": 5000,}", false},
      {"\xEF\xBB\xBF{}", false},
      {"{\"host\": \"caf\xff\"}", false},
      {"[1, 2]", false},
      {R"({"port": "50 00"})", true},
      {R"({"port": null})", true},
      {R"({"port": 70000})", true},
      {R"({"objects_file": "missing/dir/objects.json"})", false},
  };
  // The first four texts are refused while the settings are read, before the object store exists;
  // the three bad ports fail after the store is written; an objects_file in a missing directory
  // cannot be created.
  for (const auto& c : cases) {
    PanelOptions options;
    options.files["config.json"] = c.config;
    PanelProcess panel(options);
    EXPECT_FALSE(panel.start()) << c.config;
    // Besides start() reporting failure, the process must exit with a nonzero status and explain
    // itself on standard error.
    EXPECT_NE(0, panel.wait_for_exit()) << c.config;
    EXPECT_FALSE(panel.standard_error().empty()) << c.config;
    EXPECT_EQ(c.config, panel.read_file("config.json"));
    EXPECT_EQ(c.objects_written, path_exists(panel.path("objects.json"))) << c.config;
  }
}

TEST(Startup, AnExistingStoreIsNeverReplaced) {
  PanelOptions options;
  options.files["objects.json"] = "not json";
  PanelProcess panel(options);
  ASSERT_TRUE(panel.start()) << panel.standard_error();
  // An unreadable store does not stop the start and is not overwritten with the defaults.
  EXPECT_EQ("not json", panel.read_file("objects.json"));
}

}  // namespace

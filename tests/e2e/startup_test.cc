// Start-up: the files a first start writes, settings that change how the panel listens, and
// start failures that leave the settings file untouched.

#include <gtest/gtest.h>

#include "tests/harness/panel_process.h"

namespace {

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

TEST(Startup, FirstStartWritesDefaultFiles) {
  PanelProcess panel;
  ASSERT_TRUE(panel.start()) << panel.standard_error();
  EXPECT_EQ(DEFAULT_CONFIG_TEXT, panel.read_file("config.json"));
  const std::string store = panel.read_file("objects.json");
  EXPECT_TRUE(store.starts_with("{\n  \"source_objects\": {\n    \"ANY\": [\n      \"0.0.0.0/0\"\n    ],\n"));
  EXPECT_TRUE(store.ends_with("\"Example chain for SQL access filtering\"\n    }\n  }\n}"));
}

}  // namespace

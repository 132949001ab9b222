/*
 * Tests put_object and remove_object against real files in a temporary directory. The tests cover
 * member order after replace, add and remove, and show that a declined change leaves the file's
 * raw text unchanged. They also check the wording of the failure for a section that is not an
 * object.
 */
#include "objects/object_sections.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace {

class ObjectSectionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the trailing XXXXXX in place, so it needs a writable array. Each test gets
    // its own directory.
    char name[] = "/tmp/object-sections-test-XXXXXX";
    directory_ = ::mkdtemp(name);
    path_ = directory_ + "/objects.json";
  }
  // The whole temporary directory is removed through the shell, including any temporary files left
  // by a save.
  void TearDown() override { std::system(("rm -rf '" + directory_ + "'").c_str()); }

  std::string read() const {
    std::ifstream file(path_, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  void write(const std::string& text) const { std::ofstream(path_, std::ios::binary) << text; }

  std::string directory_;
  std::string path_;
};

TEST_F(ObjectSectionsTest, ReplacingKeepsThePlaceAndANewObjectGoesLast) {
  // Results are compared through parse and dump because the saved file uses a different layout
  // from this fixture text.
  write(R"({"source_objects": {"A": ["1.1.1.1"], "B": ["2.2.2.2"]}, "service_objects": {}, "chain_objects": {}})");
  ObjectStore store(path_);
  ASSERT_FALSE(put_object(store, "source_objects", "A", {"3.3.3.3"}));
  // Names are case-sensitive, so "a" is a new object and is placed after "B".
  ASSERT_FALSE(put_object(store, "source_objects", "a", {"4.4.4.4"}));
  EXPECT_EQ(R"({"source_objects":{"A":["3.3.3.3"],"B":["2.2.2.2"],"a":["4.4.4.4"]},"service_objects":{},)"
            R"("chain_objects":{}})",
            nlohmann::ordered_json::parse(read()).dump());
}

TEST_F(ObjectSectionsTest, RemovingKeepsTheOrderOfTheOthersAndAMissingNameWritesNothing) {
  // This file lacks the other two sections. The expected dump shows them appended after
  // chain_objects once a change is saved.
  const std::string hand_written = R"({"chain_objects": {"A": {}, "B": {}, "C": {}}})";
  write(hand_written);
  ObjectStore store(path_);
  auto missing = remove_object(store, "chain_objects", "b");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing.value());
  // Comparing the raw text proves that removing a missing name does not rewrite the file.
  EXPECT_EQ(hand_written, read());

  auto removed = remove_object(store, "chain_objects", "B");
  ASSERT_TRUE(removed.ok());
  EXPECT_TRUE(removed.value());
  EXPECT_EQ(R"({"chain_objects":{"A":{},"C":{}},"source_objects":{},"service_objects":{}})",
            nlohmann::ordered_json::parse(read()).dump());
}

TEST_F(ObjectSectionsTest, ASectionThatIsNoObjectFailsAndLeavesTheFileAlone) {
  // The three sections are an array, null and a string, so each kind of non-object value is
  // exercised.
  const std::string hand_written = R"({"source_objects": ["A"], "service_objects": null, "chain_objects": "C"})";
  write(hand_written);
  ObjectStore store(path_);
  const auto expected = [&](const char* section) {
    return "The object store " + path_ + " cannot be changed: its member " + section + " is not a JSON object";
  };
  auto put = put_object(store, "source_objects", "A", {"10.0.0.1"});
  ASSERT_TRUE(put);
  EXPECT_EQ(expected("source_objects"), put->description);
  auto removed = remove_object(store, "service_objects", "A");
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(expected("service_objects"), removed.failure().description);
  removed = remove_object(store, "chain_objects", "C");
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(expected("chain_objects"), removed.failure().description);
  // After all three refused changes, the file is still byte-for-byte the hand-written text.
  EXPECT_EQ(hand_written, read());
}

}  // namespace

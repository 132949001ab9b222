/*
 * Tests ObjectStore on real files in a temporary directory. They cover the exact default content,
 * sections appended on load, the escaping of the saved layout, and the rejection of unusable files
 * and of a directory at the path. They also cover recreation after deletion, preservation of the
 * file mode and inode, and the duplicate-member rule. A final threaded test checks that concurrent
 * change cycles all land while an unlocked reader keeps loading.
 */
#include "objects/object_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "objects/default_objects.h"

using nlohmann::ordered_json;

namespace {

// The file is read in binary mode so that saved bytes are compared exactly, with no newline
// translation.
std::string read(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class ObjectStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/object-store-test-XXXXXX";
    directory_ = ::mkdtemp(name);
    path_ = directory_ + "/objects.json";
  }
  void TearDown() override { std::system(("rm -rf '" + directory_ + "'").c_str()); }

  // Parsing with ordered_json keeps the member order of the text, which is what the test checks.
  std::vector<std::string> top_level_names(const std::string& text) {
    std::vector<std::string> names;
    const ordered_json document = ordered_json::parse(text);
    for (const auto& [key, value] : document.items()) names.push_back(key);
    return names;
  }

  std::string directory_;
  std::string path_;
};

TEST_F(ObjectStoreTest, CreatesTheDefaultContentInTheFileLayout) {
  ObjectStore store(path_);
  ASSERT_FALSE(store.ensure_objects_file());
  // TEST_DATA_DIR comes from the build. The created file must match the reference file byte for
  // byte.
  EXPECT_EQ(read(TEST_DATA_DIR "/default_objects.json"), read(path_));
  EXPECT_EQ(4u, DEFAULT_OBJECTS()["source_objects"].size());
  EXPECT_EQ(30u, DEFAULT_OBJECTS()["service_objects"].size());
  EXPECT_EQ(3u, DEFAULT_OBJECTS()["chain_objects"].size());
}

TEST_F(ObjectStoreTest, MissingSectionsAreAddedOnLoadAndReachTheFileWithTheNextChange) {
  // The unknown member "extra" must survive. Loading appends source_objects and then chain_objects
  // after the existing members, in SECTIONS order.
  write(path_, R"({"extra": [1, 2], "service_objects": {"S": []}})");
  ObjectStore store(path_);
  auto document = store.load_objects();
  ASSERT_TRUE(document.ok());
  EXPECT_EQ((std::vector<std::string>{"extra", "service_objects", "source_objects", "chain_objects"}),
            top_level_names(document.value().dump()));
  // Loading added two sections in memory only; the file still holds the original text.
  EXPECT_EQ(R"({"extra": [1, 2], "service_objects": {"S": []}})", read(path_)) << "a load never writes";

  ASSERT_FALSE(store.change_objects([](ordered_json& d) {
    d["source_objects"]["A"] = {"10.0.0.1"};
    return true;
  }));
  // The saved layout uses a two-space indent, puts one array element per line, writes an empty
  // object as {}, and adds no trailing newline.
  EXPECT_EQ(
      "{\n  \"extra\": [\n    1,\n    2\n  ],\n  \"service_objects\": {\n    \"S\": []\n  },\n"
      "  \"source_objects\": {\n    \"A\": [\n      \"10.0.0.1\"\n    ]\n  },\n  \"chain_objects\": {}\n}",
      read(path_));
}

TEST_F(ObjectStoreTest, WritesEscapesOnlyWhereTheLayoutAsks) {
  ObjectStore store(path_);
  ordered_json document = ordered_json::object();
  document["chain_objects"]["C"]["description"] = "quote \" slash \\ / tab \t nl \n bell \x07 del \x7f caf\xc3\xa9";
  ASSERT_FALSE(store.save_objects(document));
  EXPECT_EQ(
      "{\n  \"chain_objects\": {\n    \"C\": {\n      \"description\": "
      "\"quote \\\" slash \\\\ / tab \\t nl \\n bell \\u0007 del \x7f caf\xc3\xa9\"\n    }\n  }\n}",
      read(path_));
}

TEST_F(ObjectStoreTest, UnusableFilesFailEveryLoadAndAreNeverReplaced) {
  const struct {
    const char* content;
    FailureKind kind;
  } cases[] = {
      {"", FailureKind::decoding},
      {"\xEF\xBB\xBF{}", FailureKind::decoding},
      {"{\"source_objects\": {\"A\": [\"\xff\"]}}", FailureKind::decoding},
      {"{\"a\": 1,}", FailureKind::decoding},
      {"[]", FailureKind::io},
      {"\"text\"", FailureKind::io},
  };
  for (const auto& c : cases) {
    write(path_, c.content);
    ObjectStore store(path_);
    auto document = store.load_objects();
    ASSERT_FALSE(document.ok()) << c.content;
    EXPECT_EQ(c.kind, document.failure().kind) << c.content;
    // A change cycle must fail as well, and the content check below shows the file was not
    // replaced.
    EXPECT_TRUE(store.change_objects([](ordered_json&) { return true; }).has_value());
    EXPECT_EQ(c.content, read(path_));
  }
}

TEST_F(ObjectStoreTest, ADirectoryAtThePathFailsAndStays) {
  // A directory counts as existing, so the store does not try to create anything. The load fails
  // as io and the directory stays in place.
  ASSERT_EQ(0, ::mkdir(path_.c_str(), 0755));
  ObjectStore store(path_);
  auto document = store.load_objects();
  ASSERT_FALSE(document.ok());
  EXPECT_EQ(FailureKind::io, document.failure().kind);
  struct stat info;
  ASSERT_EQ(0, ::stat(path_.c_str(), &info));
  EXPECT_TRUE(S_ISDIR(info.st_mode));
}

TEST_F(ObjectStoreTest, AFileRemovedWhileRunningIsRecreatedWithTheDefaults) {
  ObjectStore store(path_);
  // The first change creates the defaults file and removes ANY. After the unlink, loading writes
  // the defaults again, so ANY is back.
  ASSERT_FALSE(store.change_objects([](ordered_json& d) {
    d["source_objects"].erase("ANY");
    return true;
  }));
  ASSERT_EQ(0, ::unlink(path_.c_str()));
  auto document = store.load_objects();
  ASSERT_TRUE(document.ok());
  EXPECT_TRUE(document.value()["source_objects"].contains("ANY"));
  EXPECT_EQ(read(TEST_DATA_DIR "/default_objects.json"), read(path_));
}

TEST_F(ObjectStoreTest, AChangeThatDeclinesLeavesTheFileAlone) {
  write(path_, "{ \"source_objects\" : {} }");
  struct stat before;
  ASSERT_EQ(0, ::stat(path_.c_str(), &before));
  ObjectStore store(path_);
  ASSERT_FALSE(store.change_objects([](ordered_json&) { return false; }));
  struct stat after;
  ASSERT_EQ(0, ::stat(path_.c_str(), &after));
  // An unchanged inode shows that no rename took place, so the file was not even rewritten with
  // the same text.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ("{ \"source_objects\" : {} }", read(path_));
}

TEST_F(ObjectStoreTest, ASaveKeepsTheFileModeAndLeavesNoTemporaryFile) {
  write(path_, "{}");
  ASSERT_EQ(0, ::chmod(path_.c_str(), 0640));
  ObjectStore store(path_);
  ASSERT_FALSE(store.change_objects([](ordered_json&) { return true; }));
  struct stat info;
  ASSERT_EQ(0, ::stat(path_.c_str(), &info));
  EXPECT_EQ(0640u, info.st_mode & 07777);
  // ls -A counts every entry in the directory. A count of exactly one means only the store file is
  // left.
  EXPECT_EQ(0, std::system(("test $(ls -A '" + directory_ + "' | wc -l) -eq 1").c_str())) << "temporary file left";
}

TEST_F(ObjectStoreTest, ALaterDuplicateMemberWins) {
  write(path_, R"({"source_objects": {"A": ["10.0.0.1"], "B": [], "A": ["10.0.0.2"]}})");
  ObjectStore store(path_);
  auto document = store.load_objects();
  ASSERT_TRUE(document.ok());
  EXPECT_EQ(R"({"A":["10.0.0.2"],"B":[]})", document.value()["source_objects"].dump());
}

TEST_F(ObjectStoreTest, ConcurrentChangesAllLandWhileReadersSeeWholeDocuments) {
  ObjectStore store(path_);
  ASSERT_FALSE(store.ensure_objects_file());
  // The final count expected is 6 × 40 = 240 new names plus the 4 default addresses, 244 in all.
  constexpr int WRITERS = 6;
  constexpr int CHANGES = 40;
  std::atomic<bool> done{false};
  std::atomic<int> failed_reads{0};
  std::thread reader([&] {
    while (!done) {
      // This reader takes no lock. Any failed load would mean it saw a partly written file.
      if (!store.load_objects().ok()) ++failed_reads;
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < WRITERS; ++w) {
    writers.emplace_back([&store, w] {
      for (int i = 0; i < CHANGES; ++i) {
        store.change_objects([&](ordered_json& d) {
          d["source_objects"]["N" + std::to_string(w) + "_" + std::to_string(i)] = {"10.0.0.1"};
          return true;
        });
      }
    });
  }
  for (auto& writer : writers) writer.join();
  done = true;
  reader.join();
  EXPECT_EQ(0, failed_reads.load());
  auto document = store.load_objects();
  ASSERT_TRUE(document.ok());
  EXPECT_EQ(4u + WRITERS * CHANGES, document.value()["source_objects"].size());
}

}  // namespace

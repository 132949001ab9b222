// Crash safety of the object store through the running panel: killed with SIGKILL at random
// moments during a storm of saves, the store is always whole JSON in the file layout and
// holds the state before or after one save; on a full disk the save answers 500 and the
// previous store stays as it was.

#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>

#include <atomic>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "app/files.h"
#include "objects/default_objects.h"
#include "tests/harness/panel_process.h"

namespace {

constexpr int KILLS = 20;
constexpr int STORM_THREADS = 4;

std::string cookie_of(HttpSession& session) {
  const auto& [name, value] = *session.cookies().begin();
  return name + "=" + value;
}

std::string address_of(int thread, int count) {
  return "10." + std::to_string(thread) + "." + std::to_string(count / 256 % 256) + "." + std::to_string(count % 256);
}

std::vector<std::string> temporary_files(const std::string& directory) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(directory.c_str());
  while (const dirent* entry = ::readdir(dir)) {
    if (std::string(entry->d_name).find(".tmp") != std::string::npos) names.push_back(entry->d_name);
  }
  ::closedir(dir);
  return names;
}

// One storm thread: adds the address objects R<round>T<thread>_0, _1, ... one after another
// until its connection fails, and remembers how many were sent and how many acknowledged.
struct Storm {
  int sent = 0;
  int acknowledged = 0;

  void run(int port, const std::string& cookie, int round, int thread) {
    httplib::Client client("127.0.0.1", port);
    client.set_keep_alive(true);
    for (;; ++sent) {
      const std::string body = "name=" + name(round, thread, sent) + "&values=" + address_of(thread, sent);
      auto result = client.Post("/objects/source/add", {{"Cookie", cookie}}, body, "application/x-www-form-urlencoded");
      if (!result || result->status != 200) {
        ++sent;  // the last one may have been saved before the answer was lost
        return;
      }
      acknowledged = sent + 1;
    }
  }

  static std::string name(int round, int thread, int count) {
    return "R" + std::to_string(round) + "T" + std::to_string(thread) + "_" + std::to_string(count);
  }
};

// The store file must be the document `before` plus, for each storm thread, its first n
// objects in order, n being what the thread had acknowledged or one more (saved, answer lost).
void expect_one_whole_state(const std::string& text, const nlohmann::ordered_json& before, int round,
                            const std::vector<Storm>& storms) {
  auto document = parse_json_object(text, "objects.json");
  ASSERT_TRUE(document.ok()) << document.failure().description << "\n" << text;
  EXPECT_EQ(text, dump_file_layout(document.value())) << "not in the file layout";
  const auto& sources = document.value()["source_objects"];
  std::vector<std::pair<std::string, nlohmann::ordered_json>> items;
  for (const auto& [name, value] : sources.items()) items.emplace_back(name, value);
  const std::size_t kept = before["source_objects"].size();
  ASSERT_GE(items.size(), kept);
  std::size_t position = 0;
  for (const auto& [name, value] : before["source_objects"].items()) {
    EXPECT_EQ(name, items[position].first) << "an earlier object moved or vanished";
    EXPECT_EQ(value, items[position].second);
    ++position;
  }
  std::vector<int> saved(storms.size(), 0);
  for (; position < items.size(); ++position) {
    const std::string& name = items[position].first;
    bool known = false;
    for (std::size_t thread = 0; thread < storms.size(); ++thread) {
      if (name != Storm::name(round, static_cast<int>(thread), saved[thread])) continue;
      EXPECT_EQ(nlohmann::ordered_json::array({address_of(static_cast<int>(thread), saved[thread])}),
                items[position].second);
      ++saved[thread];
      known = true;
    }
    EXPECT_TRUE(known) << "object out of order or never sent: " << name;
  }
  for (std::size_t thread = 0; thread < storms.size(); ++thread) {
    EXPECT_GE(saved[thread], storms[thread].acknowledged) << "an acknowledged save was lost";
    EXPECT_LE(saved[thread], storms[thread].acknowledged + 1);
    EXPECT_LE(saved[thread], storms[thread].sent);
  }
  for (const char* section : {"service_objects", "chain_objects"})
    EXPECT_EQ(before[section], document.value()[section]) << section;
}

TEST(CrashSafety, KilledDuringSavesTheStoreIsAlwaysOneWholeState) {
  PanelProcess panel;
  std::random_device device;
  const unsigned seed = device();
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delay_ms(10, 300);
  nlohmann::ordered_json before = DEFAULT_OBJECTS();
  int acknowledged = 0;
  for (int round = 0; round < KILLS; ++round) {
    SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
    ASSERT_TRUE(panel.start()) << panel.standard_error();
    HttpSession session(panel.port());
    ASSERT_TRUE(session.sign_in());
    const std::string cookie = cookie_of(session);

    std::vector<Storm> storms(STORM_THREADS);
    std::vector<std::thread> threads;
    for (int thread = 0; thread < STORM_THREADS; ++thread)
      threads.emplace_back([&, thread] { storms[thread].run(panel.port(), cookie, round, thread); });
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
    ASSERT_EQ(0, ::kill(panel.pid(), SIGKILL));
    EXPECT_EQ(128 + SIGKILL, panel.wait_for_exit());
    for (std::thread& thread : threads) thread.join();

    const std::string text = panel.read_file("objects.json");
    expect_one_whole_state(text, before, round, storms);
    if (HasFailure()) return;
    before = parse_json_object(text, "objects.json").value();
    for (const Storm& storm : storms) acknowledged += storm.acknowledged;
  }
  std::cout << KILLS << " kills, " << acknowledged << " acknowledged saves, "
            << temporary_files(panel.directory()).size() << " temporary files left behind by the kills\n";
  EXPECT_GT(acknowledged, KILLS) << "the storms hardly saved anything before the kills";

  // The panel starts again on what the last kill left and serves the store.
  ASSERT_TRUE(panel.start()) << panel.standard_error();
  HttpSession session(panel.port());
  ASSERT_TRUE(session.sign_in());
  auto objects = session.get("/objects");
  ASSERT_TRUE(objects);
  EXPECT_EQ(200, objects->status);
}

TEST(CrashSafety, FullDiskAnswers500AndKeepsThePreviousStore) {
  // A private mount namespace, so the tiny disk is seen by this test and its panel only.
  ASSERT_EQ(0, ::unshare(CLONE_NEWNS));
  ASSERT_EQ(0, ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr));
  const std::string disk = make_temporary_directory();
  ASSERT_EQ(0, ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=128k"));
  const std::string store = disk + "/objects.json";

  PanelOptions options;
  options.files["config.json"] = nlohmann::json{{"objects_file", store}}.dump();
  PanelProcess panel(options);
  ASSERT_TRUE(panel.start()) << panel.standard_error();
  HttpSession session(panel.port());
  ASSERT_TRUE(session.sign_in());

  std::string addresses;
  for (int i = 0; i < 100; ++i) addresses += (i ? "," : "") + address_of(1, i);
  std::string last_saved = read_whole_file(store).value();
  std::optional<httplib::Response> refused;
  for (int i = 0; i < 200 && !refused; ++i) {
    auto result = session.post_form("/objects/source/add", {{"name", "FILL_" + std::to_string(i)}, {"values", addresses}});
    ASSERT_TRUE(result);
    if (result->status == 200) {
      last_saved = read_whole_file(store).value();
    } else {
      refused = result.value();
    }
  }
  ASSERT_TRUE(refused) << "the disk never filled up";
  EXPECT_EQ(500, refused->status);
  const auto answer = nlohmann::json::parse(refused->body, nullptr, false);
  ASSERT_TRUE(answer.is_object()) << refused->body;
  ASSERT_TRUE(answer.contains("error") && answer["error"].is_string()) << refused->body;
  EXPECT_FALSE(answer["error"].get<std::string>().empty());
  EXPECT_EQ(last_saved, read_whole_file(store).value()) << "the previous store was not kept";
  EXPECT_TRUE(temporary_files(disk).empty()) << "a failed save left its temporary file";

  auto objects = session.get("/objects");
  ASSERT_TRUE(objects);
  EXPECT_EQ(200, objects->status) << "the panel stopped serving the store";
  panel.stop();
  ::umount(disk.c_str());
}

}  // namespace

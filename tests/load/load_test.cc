// Endurance under a mixed load: 64 keep-alive connections for 30 seconds send GET /objects,
// POST /preview, GET /rules and adds and deletes of address and service objects. Every answer
// must be a success, the panel must live through it, its descriptors, threads and child
// processes must come back to where they were, and the store must hold exactly the objects
// whose adds (and no later delete) succeeded.

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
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

// Each connection runs on its own thread, so this is also how many requests the panel may hold at
// once.
constexpr int CONNECTIONS = 64;
constexpr std::chrono::seconds LOAD_DURATION{30};

// The test passes only when all three counts return to their starting values, compared through the
// defaulted equality.
struct Resources {
  int descriptors = 0;
  int threads = 0;
  int children = 0;  // zombies included

  bool operator==(const Resources&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Resources& r) {
  return out << r.descriptors << " descriptors, " << r.threads << " threads, " << r.children << " children";
}

// Entries starting with '.' are skipped, which drops . and .. from the count. A directory that
// cannot be opened, for example after the process has gone, gives -1, which never equals a live
// snapshot.
int count_entries(const std::string& directory) {
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count;
}

// Processes whose parent is `pid`, found through the fourth field of /proc/N/stat.
int count_children(pid_t pid) {
  int count = 0;
  DIR* proc = ::opendir("/proc");
  while (const dirent* entry = ::readdir(proc)) {
    // Only entries starting with a digit from 1 to 9 are process directories, so names such as
    // self are skipped.
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    std::getline(stat, line);
    // The command name may itself contain spaces or ')', so the last ')' is searched for, and the
    // state letter follows it after one space.
    const std::size_t after_name = line.rfind(')');
    if (after_name == std::string::npos) continue;
    std::istringstream fields(line.substr(after_name + 2));
    char state;
    pid_t parent;
    // From '42 (sh) Z 17 ...' this reads state Z and parent 17, so zombies count as children until
    // they are reaped.
    if (fields >> state >> parent && parent == pid) ++count;
  }
  ::closedir(proc);
  return count;
}

Resources resources_of(pid_t pid) {
  const std::string base = "/proc/" + std::to_string(pid);
  return {count_entries(base + "/fd"), count_entries(base + "/task"), count_children(pid)};
}

// Waits until the panel's resources equal `expected`, for at most `patience`; gives the last look.
Resources settle_to(pid_t pid, const Resources& expected, std::chrono::seconds patience) {
  // Polls every 100 ms and stops at the first match. Otherwise it returns the last look, so the
  // caller's EXPECT_EQ can show the difference.
  const auto deadline = std::chrono::steady_clock::now() + patience;
  Resources now = resources_of(pid);
  while (!(now == expected) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    now = resources_of(pid);
  }
  return now;
}

std::string form_body(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string body;
  for (const auto& [name, value] : fields) body += (body.empty() ? "" : "&") + url_encode(name) + "=" + url_encode(value);
  return body;
}

// What one connection did: the objects whose add succeeded and that it has not deleted since,
// and every answer that was not a success.
struct Tally {
  // Names are kept in the order their adds succeeded, so the front is always the oldest name still
  // present.
  std::deque<std::string> sources;
  std::deque<std::string> services;
  std::map<std::string, int> failures;  // "POST /x -> 500 {body}" -> count
  long requests = 0;
  double slowest_seconds = 0;
};

// One keep-alive client cycles through seven request kinds and keeps its own Tally. Each
// Connection is used by one thread only, so the tally needs no lock.
class Connection {
 public:
  Connection(int port, std::string cookie, int number)
      : client_("127.0.0.1", port), cookie_(std::move(cookie)), number_(number) {
    client_.set_keep_alive(true);
    client_.set_connection_timeout(30, 0);
    // The read time-out is longer than the whole load, so a slow answer is recorded as slow rather
    // than as no answer.
    client_.set_read_timeout(60, 0);
    client_.set_write_timeout(30, 0);
  }

  void run_until(std::chrono::steady_clock::time_point deadline) {
    // step both picks the action and makes each added name unique: connection 3 at step 10 adds
    // source L3_10.
    for (int step = 0; std::chrono::steady_clock::now() < deadline; ++step) {
      switch (step % 7) {
        case 0: get("/objects"); break;
        case 1:
          post("/preview", {{"source_mode", "object"}, {"source_value", "LOCAL_LAN_10_155_155"},
                            {"service_value", "DNS"}});
          break;
        case 2: get("/rules"); break;
        case 3: add_source(step); break;
        case 4: add_service(step); break;
        case 5: delete_oldest("/objects/source/delete", tally_.sources); break;
        case 6: delete_oldest("/objects/service/delete", tally_.services); break;
      }
    }
    client_.stop();  // an idle keep-alive connection would hold a worker of the panel until its time-out
  }

  Tally& tally() { return tally_; }

 private:
  void add_source(int step) {
    const std::string name = "L" + std::to_string(number_) + "_" + std::to_string(step);
    const std::string address = "10." + std::to_string(number_) + "." + std::to_string(step / 256 % 256) + "." +
                                std::to_string(step % 256);
    // The name is tallied only after a 200, so the tally follows what the store should hold.
    if (post("/objects/source/add", {{"name", name}, {"values", address}})) tally_.sources.push_back(name);
  }

  void add_service(int step) {
    const std::string name = "S" + std::to_string(number_) + "_" + std::to_string(step);
    // Ports stay within 1 to 65535: step 4 gives tcp/5.
    if (post("/objects/service/add", {{"name", name}, {"values", "tcp/" + std::to_string(step % 65535 + 1)}}))
      tally_.services.push_back(name);
  }

  // Deletes the oldest object this connection added, keeping the newest one.
  void delete_oldest(const std::string& path, std::deque<std::string>& names) {
    // Keeping at least one name means a connection always holds one object of each kind once an
    // add has succeeded. A failed delete leaves the name at the front to be tried again on the
    // next cycle.
    if (names.size() < 2) return;
    const std::string name = names.front();
    if (post(path, {{"name", name}})) names.pop_front();
  }

  bool get(const std::string& path) {
    const auto start = std::chrono::steady_clock::now();
    return record("GET " + path, client_.Get(path, {{"Cookie", cookie_}}), start);
  }

  bool post(const std::string& path, const std::vector<std::pair<std::string, std::string>>& fields) {
    const auto start = std::chrono::steady_clock::now();
    return record("POST " + path,
                  client_.Post(path, {{"Cookie", cookie_}}, form_body(fields), "application/x-www-form-urlencoded"),
                  start);
  }

  // Only 200 counts as success. Other answers keep their status and up to 200 characters of body,
  // and requests with no answer keep the library's error text, so failures group by cause.
  bool record(const std::string& what, const httplib::Result& result, std::chrono::steady_clock::time_point start) {
    ++tally_.requests;
    tally_.slowest_seconds = std::max(
        tally_.slowest_seconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (result && result->status == 200) return true;
    const std::string outcome = result ? std::to_string(result->status) + " " + result->body.substr(0, 200)
                                       : "no answer: " + httplib::to_string(result.error());
    ++tally_.failures[what + " -> " + outcome];
    return false;
  }

  httplib::Client client_;
  std::string cookie_;
  int number_;
  Tally tally_;
};

std::set<std::string> names_in(const nlohmann::ordered_json& section) {
  std::set<std::string> names;
  for (const auto& [name, value] : section.items()) names.insert(name);
  return names;
}

TEST(Load, MixedLoadLeavesNoLeakAndExactlyTheSucceededObjects) {
  // Five rules in a WEB chain give GET /rules and POST /preview something to list, and all
  // connections share the one signed-in cookie.
  PanelProcess panel;
  ASSERT_TRUE(panel.start()) << panel.standard_error();
  run_tool({"iptables", "-N", "WEB"});
  for (int i = 1; i <= 5; ++i)
    run_tool({"iptables", "-A", "WEB", "-p", "tcp", "--dport", std::to_string(8000 + i), "-j", "ACCEPT"});
  HttpSession session(panel.port());
  ASSERT_TRUE(session.sign_in());
  const std::string cookie = session.cookies().begin()->first + "=" + session.cookies().begin()->second;
  ASSERT_EQ(200, session.get("/rules")->status);
  // Settling to its own first look returns the second look at once if the two agree, which gives a
  // baseline seen twice.
  const Resources before = settle_to(panel.pid(), resources_of(panel.pid()), std::chrono::seconds(1));
  // With no children at the start, any child found afterwards comes from the load.
  EXPECT_EQ(0, before.children);

  std::vector<std::unique_ptr<Connection>> connections;
  for (int i = 0; i < CONNECTIONS; ++i) connections.push_back(std::make_unique<Connection>(panel.port(), cookie, i));
  const auto deadline = std::chrono::steady_clock::now() + LOAD_DURATION;
  std::vector<std::thread> threads;
  // Each thread holds a reference into connections, which is not changed until every thread has
  // joined.
  for (auto& connection : connections) threads.emplace_back([&connection, deadline] { connection->run_until(deadline); });
  for (std::thread& thread : threads) thread.join();

  // The expected store is the default objects plus every name that any connection still holds.
  std::set<std::string> sources = names_in(DEFAULT_OBJECTS()["source_objects"]);
  std::set<std::string> services = names_in(DEFAULT_OBJECTS()["service_objects"]);
  std::map<std::string, int> failures;
  long requests = 0;
  double slowest_seconds = 0;
  for (auto& connection : connections) {
    Tally& tally = connection->tally();
    sources.insert(tally.sources.begin(), tally.sources.end());
    services.insert(tally.services.begin(), tally.services.end());
    for (const auto& [what, count] : tally.failures) failures[what] += count;
    requests += tally.requests;
    slowest_seconds = std::max(slowest_seconds, tally.slowest_seconds);
  }
  connections.clear();  // closes the keep-alive connections
  std::cout << requests << " requests in " << LOAD_DURATION.count() << " s over " << CONNECTIONS
            << " connections; slowest answer " << slowest_seconds << " s\n";
  for (const auto& [what, count] : failures) ADD_FAILURE() << count << " x " << what;
  // The requests from all connections together must number more than 448, one full seven-step
  // cycle per connection.
  EXPECT_GT(requests, CONNECTIONS * 7);

  ASSERT_TRUE(panel.running()) << panel.standard_error();
  // Up to 15 s are allowed for the panel to close its side of the connections and reap children.
  const Resources after = settle_to(panel.pid(), before, std::chrono::seconds(15));
  EXPECT_EQ(before, after);

  const std::string text = panel.read_file("objects.json");
  auto document = parse_json_object(text, "objects.json");
  ASSERT_TRUE(document.ok()) << document.failure().description;
  // The file must be byte for byte the text it would be written as.
  EXPECT_EQ(text, dump_file_layout(document.value())) << "the store is not in the file layout";
  // Set equality catches both a lost object and one left behind after its delete succeeded.
  EXPECT_EQ(sources, names_in(document.value()["source_objects"]));
  EXPECT_EQ(services, names_in(document.value()["service_objects"]));
}

}  // namespace

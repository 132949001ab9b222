// Scale: a store of 10,000 address objects and a chain of 10,000 rules. Each figure is the time
// of one panel request against the least work that the no-cache design allows, done by this
// driver in a tight loop in the same run:
//   GET /objects  vs  read the store, parse it, write the sorted answer text;
//   one add       vs  read the store, parse it, change it, write it back durably
//                     (temporary file, fsync, rename).
// Then the panel's peak resident memory after these requests and GET /rules of the large chain
// (whose time rules_bench measures).

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "app/files.h"
#include "bench/bench_support.h"
#include "firewall/command_runner.h"
#include "objects/default_objects.h"

namespace {

constexpr int PANEL_PORT = 5000;
constexpr int OBJECT_COUNT = 10000;
constexpr int RULE_COUNT = 10000;

std::string address_of(int i) {
  return "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256);
}

std::string large_store() {
  nlohmann::ordered_json document = DEFAULT_OBJECTS();
  for (int i = 0; i < OBJECT_COUNT; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "HOST_%05d", i);
    document["source_objects"][name] = nlohmann::ordered_json::array({address_of(i)});
  }
  return dump_file_layout(document);
}

std::string large_chain_rules() {
  std::string rules = "*filter\n:BIG - [0:0]\n";
  for (int i = 0; i < RULE_COUNT; ++i)
    rules += "-A BIG -s " + address_of(i) + " -p tcp --dport " + std::to_string(i % 60000 + 1) + " -j ACCEPT\n";
  return rules + "COMMIT\n";
}

[[noreturn]] void fail(const std::string& what) {
  std::cerr << "scale_bench: " << what << std::endl;
  std::exit(1);
}

void expect_ok(const httplib::Result& result, const char* what) {
  if (!result || result->status != 200)
    fail(std::string(what) + ": " + (result ? std::to_string(result->status) + " " + result->body : "no answer"));
}

// What GET /objects needs at least: the file read and parsed, the answer written.
void read_and_answer(const std::string& store) {
  nlohmann::json document = nlohmann::json::parse(read_whole_file(store).value());
  nlohmann::json answer = nlohmann::json::object();
  for (const char* section : {"source_objects", "service_objects", "chain_objects"})
    answer[section] = std::move(document[section]);
  if (answer.dump(-1, ' ', true).empty()) fail("empty answer");
}

// What an add needs at least: the file read and parsed, changed, and written back durably.
void read_change_write(const std::string& store) {
  // The store's own reader: the library's ordered parser takes time quadratic in the objects.
  nlohmann::ordered_json document = parse_json_object(read_whole_file(store).value(), store).value();
  document["source_objects"]["ADDED"] = nlohmann::ordered_json::array({"10.0.0.1"});
  const std::string text = dump_file_layout(document);
  const std::string temporary = store + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || ::fsync(fd) != 0 ||
      ::close(fd) != 0 || ::rename(temporary.c_str(), store.c_str()) != 0)
    fail("cannot write " + store);
}

}  // namespace

int main() {
  enter_private_network();
  BenchPanel panel;
  const std::string store_text = large_store();
  panel.write_file("objects.json", store_text);
  panel.write_file("floor.json", store_text);
  panel.write_file("big.rules", large_chain_rules());
  auto restored = run_cmd({"iptables-restore", "--noflush", panel.path("big.rules")}, std::chrono::seconds(60));
  if (!restored.ok() || restored.value().exit_status != 0) fail("iptables-restore failed");
  if (!panel.start(PANEL_PORT)) return 1;
  const std::string cookie = panel.sign_in(PANEL_PORT);
  if (cookie.empty()) return 1;

  httplib::Client client("127.0.0.1", PANEL_PORT);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);  // as browsers do: a POST's body is not held back by Nagle's algorithm
  client.set_read_timeout(60, 0);
  const httplib::Headers headers = {{"Cookie", cookie}};
  const std::string floor_store = panel.path("floor.json");

  print_comparison("GET /objects, 10,000 address objects, time vs read+parse+answer in the driver",
                   compare_per_call([&] { expect_ok(client.Get("/objects", headers), "GET /objects"); },
                                    [&] { read_and_answer(floor_store); }, 5, 5),
                   "no goal", "floor");
  print_comparison("POST /objects/source/add, 10,000 address objects, time vs read+parse+durable write",
                   compare_per_call(
                       [&] {
                         expect_ok(client.Post("/objects/source/add", headers, "name=ADDED&values=10.0.0.1",
                                               "application/x-www-form-urlencoded"),
                                   "POST /objects/source/add");
                       },
                       [&] { read_change_write(floor_store); }, 5, 3),
                   "no goal", "floor");
  // rules_bench times GET /rules of this chain; here it only adds to the memory the panel needs.
  for (int i = 0; i < 3; ++i) expect_ok(client.Get("/rules", headers), "GET /rules");
  print_figure("Peak resident memory of the panel, 10,000 objects and rules, MB",
               panel.peak_resident_kib() * 1024 / 1e6, "no goal; after the scale requests above");
  return 0;
}

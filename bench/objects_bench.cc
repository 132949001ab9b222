// GET /objects with the default store: requests per second of the panel under wrk against the
// floor server (objects_floor_server), which reads, parses and answers the same file on every
// request without sign-in or routing. Then the panel's peak resident memory after that load
// and a burst of POST /preview and GET /rules.

#include <cstdio>
#include <string>
#include <vector>

#include <httplib.h>

#include "bench/bench_support.h"

namespace {

constexpr int PANEL_PORT = 5000;
constexpr int FLOOR_PORT = 5001;
constexpr int ROUNDS = 5;

const char* PREVIEW_SCRIPT =
    "wrk.method = \"POST\"\n"
    "wrk.headers[\"Content-Type\"] = \"application/x-www-form-urlencoded\"\n"
    "wrk.body = \"source_mode=object&source_value=LOCAL_LAN_10_155_155&service_value=DNS\"\n";

WrkRun wrk_run(int port, const std::string& path, std::size_t least_bytes, const std::string& cookie = "",
               const std::string& script = "") {
  WrkRun run;
  run.least_bytes_per_answer = least_bytes;
  run.url = "http://127.0.0.1:" + std::to_string(port) + path;
  if (!cookie.empty()) run.headers.push_back("Cookie: " + cookie);
  run.script = script;
  return run;
}

}  // namespace

int main() {
  enter_private_network();
  BenchPanel panel;
  if (!panel.start(PANEL_PORT)) return 1;
  const std::string cookie = panel.sign_in(PANEL_PORT);
  if (cookie.empty()) return 1;
  BenchProcess floor({OBJECTS_FLOOR_SERVER, std::to_string(FLOOR_PORT), panel.path("objects.json")});
  if (!floor.start(FLOOR_PORT)) return 1;
  // Both give the same answer, so the comparison is of like with like.
  auto panel_answer = httplib::Client("127.0.0.1", PANEL_PORT).Get("/objects", {{"Cookie", cookie}});
  auto floor_answer = httplib::Client("127.0.0.1", FLOOR_PORT).Get("/objects");
  if (!panel_answer || !floor_answer || panel_answer->status != 200 || panel_answer->body != floor_answer->body) {
    std::cerr << "objects_bench: the panel and the floor answer GET /objects differently" << std::endl;
    return 1;
  }
  const std::size_t answer_bytes = panel_answer->body.size();

  // Rounds alternate which server goes first, and the figure is the median of the rounds'
  // ratios, so that a change in the load of the machine weighs on both alike.
  std::vector<double> ratios, panel_rates, floor_rates;
  for (int round = 0; round < ROUNDS; ++round) {
    double panel_rate = 0, floor_rate = 0;
    for (int turn = 0; turn < 2; ++turn) {
      if ((round + turn) % 2 == 0) {
        floor_rate = wrk_requests_per_second(wrk_run(FLOOR_PORT, "/objects", answer_bytes));
      } else {
        panel_rate = wrk_requests_per_second(wrk_run(PANEL_PORT, "/objects", answer_bytes, cookie));
      }
    }
    if (floor_rate <= 0 || panel_rate <= 0) return 1;
    ratios.push_back(panel_rate / floor_rate);
    panel_rates.push_back(panel_rate);
    floor_rates.push_back(floor_rate);
  }
  char goal[160];
  std::snprintf(goal, sizeof goal, "goal >= 0.90; median of %d rounds; panel %.0f/s, floor %.0f/s", ROUNDS,
                median(panel_rates), median(floor_rates));
  print_figure("GET /objects, default store, req/s vs floor server", median(ratios), goal);

  panel.write_file("preview.lua", PREVIEW_SCRIPT);
  const double preview_rate =
      wrk_requests_per_second(wrk_run(PANEL_PORT, "/preview", 100, cookie, panel.path("preview.lua")));
  const double rules_rate = wrk_requests_per_second(wrk_run(PANEL_PORT, "/rules", 100, cookie));
  if (preview_rate <= 0 || rules_rate <= 0) return 1;
  std::snprintf(goal, sizeof goal, "goal < 20 MB; after GET /objects, POST /preview and GET /rules under wrk");
  print_figure("Peak resident memory of the panel, default store, MB", panel.peak_resident_kib() * 1024 / 1e6, goal);
  return 0;
}

// GET /objects with the default store: requests per second of the panel under wrk against the
// floor server (objects_floor_server), which reads, parses and answers the same file on every
// request without sign-in or routing. Then the panel's peak resident memory after that load
// and a burst of POST /preview and GET /rules.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_support.h"

namespace {

constexpr int PANEL_PORT = 5000;
constexpr int FLOOR_PORT = 5001;
constexpr int ROUNDS = 3;

const char* PREVIEW_SCRIPT =
    "wrk.method = \"POST\"\n"
    "wrk.headers[\"Content-Type\"] = \"application/x-www-form-urlencoded\"\n"
    "wrk.body = \"source_mode=object&source_value=LOCAL_LAN_10_155_155&service_value=DNS\"\n";

WrkRun wrk_run(int port, const std::string& path, const std::string& cookie = "", const std::string& script = "") {
  WrkRun run;
  run.url = "http://127.0.0.1:" + std::to_string(port) + path;
  if (!cookie.empty()) run.headers.push_back("Cookie: " + cookie);
  run.script = script;
  return run;
}

}  // namespace

int main() {
  BenchPanel panel;
  if (!panel.start(PANEL_PORT)) return 1;
  const std::string cookie = panel.sign_in(PANEL_PORT);
  if (cookie.empty()) return 1;
  BenchProcess floor({OBJECTS_FLOOR_SERVER, std::to_string(FLOOR_PORT), panel.path("objects.json")});
  if (!floor.start(FLOOR_PORT)) return 1;

  std::vector<double> panel_rates, floor_rates;
  for (int round = 0; round < ROUNDS; ++round) {
    floor_rates.push_back(wrk_requests_per_second(wrk_run(FLOOR_PORT, "/objects")));
    panel_rates.push_back(wrk_requests_per_second(wrk_run(PANEL_PORT, "/objects", cookie)));
    if (floor_rates.back() <= 0 || panel_rates.back() <= 0) return 1;
  }
  std::sort(panel_rates.begin(), panel_rates.end());
  std::sort(floor_rates.begin(), floor_rates.end());
  const double panel_rate = panel_rates[ROUNDS / 2], floor_rate = floor_rates[ROUNDS / 2];
  char goal[128];
  std::snprintf(goal, sizeof goal, "goal >= 0.90; panel %.0f/s, floor %.0f/s", panel_rate, floor_rate);
  print_figure("GET /objects, default store, req/s vs floor server", panel_rate / floor_rate, goal);

  panel.write_file("preview.lua", PREVIEW_SCRIPT);
  const double preview_rate =
      wrk_requests_per_second(wrk_run(PANEL_PORT, "/preview", cookie, panel.path("preview.lua")));
  const double rules_rate = wrk_requests_per_second(wrk_run(PANEL_PORT, "/rules", cookie));
  if (preview_rate <= 0 || rules_rate <= 0) return 1;
  std::snprintf(goal, sizeof goal, "goal < 20 MB; after GET /objects, POST /preview and GET /rules under wrk");
  print_figure("Peak resident memory of the panel, default store, MB", panel.peak_resident_kib() * 1024 / 1e6, goal);
  return 0;
}

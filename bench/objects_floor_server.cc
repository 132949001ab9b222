// The floor for GET /objects: the least work a server without a cache can do to answer it.
// Every request reads the store file whole, parses it, takes its three sections and answers
// them as JSON with sorted members and \u escapes, on the same HTTP and JSON libraries and
// with the same worker pool and keep-alive settings as the panel. No sign-in, no routing
// table, no store lock.
//
// Usage: objects_floor_server PORT STORE_FILE

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace {

constexpr std::size_t WORKER_THREADS = 16;
constexpr std::size_t KEEP_ALIVE_MAX_REQUESTS = 1000;
constexpr const char* SECTIONS[] = {"source_objects", "service_objects", "chain_objects"};

bool read_file(const char* path, std::string& content) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[65536];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) content.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return n == 0;
}

void answer_objects(const char* store, httplib::Response& response) {
  std::string text;
  if (!read_file(store, text)) {
    response.status = 500;
    return;
  }
  nlohmann::json document = nlohmann::json::parse(text);
  nlohmann::json answer = nlohmann::json::object();
  for (const char* section : SECTIONS) {
    const auto found = document.find(section);
    answer[section] = found == document.end() ? nlohmann::json::object() : std::move(*found);
  }
  response.set_content(answer.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace), "application/json");
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  if (argc != 3 || std::from_chars(argv[1], argv[1] + std::strlen(argv[1]), port).ec != std::errc()) {
    std::fprintf(stderr, "usage: %s PORT STORE_FILE\n", argv[0]);
    return 2;
  }
  const char* store = argv[2];
  httplib::Server server;
  server.Get("/objects", [store](const httplib::Request&, httplib::Response& response) {
    answer_objects(store, response);
  });
  server.set_tcp_nodelay(true);
  server.set_keep_alive_max_count(KEEP_ALIVE_MAX_REQUESTS);
  server.new_task_queue = [] { return new httplib::ThreadPool(WORKER_THREADS); };
  if (!server.listen("127.0.0.1", port)) {
    std::fprintf(stderr, "cannot listen on port %d\n", port);
    return 1;
  }
  return 0;
}

#include "app/server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <iostream>
#include <memory>

#include <httplib.h>

#include "app/connection_stream.h"
#include "firewall/firewall_routes.h"
#include "objects/object_routes.h"
#include "objects/object_store.h"
#include "rules/rule_routes.h"
#include "web/http_io.h"
#include "web/web_routes.h"

namespace {

constexpr int LISTEN_BACKLOG = 1024;
constexpr std::size_t KEEP_ALIVE_MAX_REQUESTS = 1000;
constexpr std::size_t WORKER_THREADS = 16;

// Set by the logger, which the library calls on the connection's own thread right after
// each answer is written.
thread_local bool answer_closes_connection = false;

class PanelServer : public httplib::Server {
 public:
  // The library's listen backlog is fixed at build time to 5; a second listen() on the bound
  // socket widens it so that a burst of connections is queued rather than reset.
  bool widen_backlog() { return ::listen(svr_sock_, LISTEN_BACKLOG) == 0; }

  static void note_answer(const httplib::Response& response) {
    answer_closes_connection = response.get_header_value("Connection") == "close";
  }

 private:
  // The library's own loop keeps a connection open after an answer that says
  // "Connection: close". An answer given before the body was read (the access gate's) must
  // end the connection, or the unread body would be parsed as the next request.
  bool process_and_close_socket(socket_t sock) override {
    bool ok = false;
    {
      using std::chrono::microseconds;
      using std::chrono::seconds;
      ConnectionStream stream(sock, seconds(read_timeout_sec_) + microseconds(read_timeout_usec_),
                              seconds(write_timeout_sec_) + microseconds(write_timeout_usec_));
      const std::chrono::seconds keep_alive(keep_alive_timeout_sec_);
      for (std::size_t left = keep_alive_max_count_; left > 0 && svr_sock_ != INVALID_SOCKET; --left) {
        if (!stream.wait_for_request(keep_alive)) break;
        bool client_closes = false;
        answer_closes_connection = false;
        ok = process_request(stream, left == 1, client_closes, nullptr);
        if (!ok || client_closes || answer_closes_connection) break;
      }
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
  }
};

const char* status_reason(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    default: return "Error";
  }
}

void install_error_answers(httplib::Server& server, const RouteTable& routes, bool debug) {
  server.set_exception_handler([debug](const httplib::Request&, httplib::Response& response, std::exception_ptr ep) {
    std::string detail;
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      detail = e.what();
    } catch (...) {
      detail = "unknown failure";
    }
    send_server_error_page(response, detail, debug);
  });
  // Called for every answer of status 400 or more; only answers without a body of their own
  // (the library's unrouted 404, 413 and the like) are filled in here.
  server.set_error_handler(httplib::Server::HandlerWithResponse(
      [&routes](const httplib::Request& request, httplib::Response& response) {
    if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    if (response.status == 404 && routes.knows(request.path)) response.status = 405;
    response.set_content(std::to_string(response.status) + " " + status_reason(response.status) + "\n",
                         "text/plain; charset=utf-8");
    return httplib::Server::HandlerResponse::Handled;
  }));
  server.set_logger([debug](const httplib::Request& request, const httplib::Response& response) {
    PanelServer::note_answer(response);
    if (debug) {
      std::cerr << request.remote_addr << " \"" << request.method << " " << request.path << "\" " << response.status
                << std::endl;
    }
  });
}

}  // namespace

int serve(const Settings& settings) {
  ObjectStore store(settings.objects_file);
  auto server = std::make_unique<PanelServer>();
  RouteTable routes(*server);
  register_web_routes(routes, *server, settings);
  register_firewall_routes(routes, store);
  register_object_routes(routes, store);
  register_rule_routes(routes, store);

  if (auto failure = ensure_config_file()) {
    std::cerr << "firewall-panel: " << failure->description << std::endl;
    return 1;
  }
  if (auto failure = store.ensure_objects_file()) {
    std::cerr << "firewall-panel: " << failure->description << std::endl;
    return 1;
  }
  const nlohmann::ordered_json& host_setting = settings.config.at("host");
  if (!host_setting.is_string()) {
    std::cerr << "firewall-panel: config.json: \"host\" must be a text" << std::endl;
    return 1;
  }
  const std::string host = host_setting.get<std::string>();
  const auto port = convert_port(settings.config.at("port"));
  if (!port) {
    std::cerr << "firewall-panel: config.json: \"port\" is not a whole number: " << settings.config.at("port").dump()
              << std::endl;
    return 1;
  }
  const bool debug = debug_enabled(settings.config.at("debug"));

  install_error_answers(*server, routes, debug);
  server->set_tcp_nodelay(true);
  server->set_payload_max_length(MAX_BODY_BYTES);
  server->set_keep_alive_max_count(KEEP_ALIVE_MAX_REQUESTS);
  server->new_task_queue = [] { return new httplib::ThreadPool(WORKER_THREADS); };

  if (*port < 0 || *port > 65535 || !server->bind_to_port(host, static_cast<int>(*port))) {
    std::cerr << "firewall-panel: cannot listen on " << host << " port " << *port << std::endl;
    return 1;
  }
  server->widen_backlog();
  std::cerr << "firewall-panel: listening on http://" << host << ":" << *port << "/" << std::endl;
  server->listen_after_bind();
  return 0;
}

/*
 * Decides, ahead of routing, whether a request goes on to its handler or is answered with a demand
 * to sign in. Exempt paths and signed-in sessions return Unhandled so routing carries on, and
 * every other request is answered here and returned as Handled.
 */
#include "web/access_gate.h"

#include <set>
#include <string>

#include "web/http_io.h"

namespace {

const std::set<std::string>& public_paths() {
  static const std::set<std::string> paths = {"/login"};
  return paths;
}

constexpr const char* STATIC_PREFIX = "/static/";

}  // namespace

httplib::Server::HandlerResponse require_login_for_all_routes(const httplib::Request& request,
                                                              httplib::Response& response,
                                                              const SessionCodec& sessions) {
  using httplib::Server;
  // The match is exact, so '/login/' is not exempt.
  if (public_paths().count(request.path) != 0) return Server::HandlerResponse::Unhandled;
  if (request.path.starts_with(STATIC_PREFIX)) return Server::HandlerResponse::Unhandled;
  if (sessions.read(request).authenticated) return Server::HandlerResponse::Unhandled;

  const std::string accept = request.get_header_value("Accept");
  if (accept.find("application/json") != std::string::npos || request.path.starts_with("/api")) {
    send_error(response, 401, "Authentication required");
  } else {
    response.set_redirect("/login");
  }
  return Server::HandlerResponse::Handled;
}

/*
 * Builds one SessionCodec and one PageTemplates per start and shares them through shared_ptr
 * captures with the pre-routing screen and the route handlers. Every request first passes
 * screen_request, which refuses cross-site changes and then applies the login requirement, before
 * any route runs.
 */
#include "web/web_routes.h"

#include <iostream>
#include <memory>

#include "app/files.h"
#include "web/access_gate.h"
#include "web/login.h"
#include "web/pages.h"
#include "web/same_origin.h"
#include "web/security_headers.h"
#include "web/session_cookie.h"
#include "web/signing_key.h"

namespace {

void logout(httplib::Response& response) {
  // Logout only clears the browser's cookie and redirects to /login, because no server-side
  // session list exists.
  response.set_header("Set-Cookie", SessionCodec::clear_cookie_header());
  response.set_redirect("/login");
}

void index(const httplib::Request& request, httplib::Response& response, const SessionCodec& sessions,
           const PageTemplates& pages) {
  // read yields an empty username when no cookie is accepted.
  pages.send_page(response, 200, MAIN_PAGE, {{"username", sessions.read(request).username}});
}

// A body is assumed when the request is chunked or declares a nonzero Content-Length.
bool has_body(const httplib::Request& request) {
  return request.has_header("Transfer-Encoding") ||
         (request.has_header("Content-Length") && request.get_header_value("Content-Length") != "0");
}

// Runs before the HTTP layer reads the body. A request turned away here leaves its body unread
// on the connection, where it would be taken for the next request, so the answer ends the
// connection.
httplib::Server::HandlerResponse screen_request(const httplib::Request& request, httplib::Response& response,
                                                const SessionCodec& sessions) {
  // Starts as Handled so the cross-site refusal counts as already answered.
  auto verdict = httplib::Server::HandlerResponse::Handled;
  if (is_cross_site_change(request)) {
    send_error(response, 403, "Cross-site request refused");
  } else {
    verdict = require_login_for_all_routes(request, response, sessions);
  }
  // Only requests answered here get the close; an Unhandled verdict lets the route read the body
  // normally.
  if (verdict == httplib::Server::HandlerResponse::Handled && has_body(request))
    response.set_header("Connection", "close");
  return verdict;
}

}  // namespace

void register_web_routes(RouteTable& routes, httplib::Server& server, const Settings& settings) {
  // The key is chosen once per start, and any notice about a random key goes to stderr.
  auto sessions = std::make_shared<const SessionCodec>(choose_signing_key(settings.secret_key, std::cerr));
  auto pages = std::make_shared<const PageTemplates>(program_directory() + "/templates");
  server.set_default_headers(security_headers());
  server.set_pre_routing_handler([sessions](const httplib::Request& request, httplib::Response& response) {
    return screen_request(request, response, *sessions);
  });
  // settings is captured by reference, so it must outlive the server's handlers, while the
  // shared_ptr captures keep the codec and templates alive.
  routes.get_and_post("/login", [&settings, sessions, pages](const httplib::Request& request, const Form& form,
                                                             httplib::Response& response) {
    login(request, form, response, settings, *sessions, *pages);
  });
  routes.get_and_post("/logout", [](const httplib::Request&, const Form&, httplib::Response& response) {
    logout(response);
  });
  routes.get("/", [sessions, pages](const httplib::Request& request, httplib::Response& response) {
    index(request, response, *sessions, *pages);
  });
}

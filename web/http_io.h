#ifndef FIREWALL_PANEL_WEB_HTTP_IO_H_
#define FIREWALL_PANEL_WEB_HTTP_IO_H_

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "app/outcome.h"

// The HTTP plumbing every endpoint shares: form fields read from the body, JSON answers, and
// a route table that knows which paths exist so that another method on them gets 405.

// The largest request body the panel reads; a larger one is answered 413. For a chunked
// multipart body the limit counts the contents of its parts.
inline constexpr std::size_t MAX_BODY_BYTES = 4 * 1024 * 1024;

// The form fields of a request body (URL-encoded or multipart); the query string is never
// read. A field sent more than once counts with its first value. Other body types (JSON, plain
// text) give no fields.
class Form {
 public:
  // Fails (kind `decoding`) when a field name or value is not valid UTF-8 once decoded.
  static Outcome<Form> read(const httplib::Request& request);
  // Parses an application/x-www-form-urlencoded body: '+' is a blank, %XX a byte.
  static Form parse_urlencoded(const std::string& body);

  // The field trimmed of white space; `fallback` when the field is absent.
  std::string field(const std::string& name, const std::string& fallback = "") const;
  // The field exactly as sent; `fallback` when the field is absent.
  std::string raw_field(const std::string& name, const std::string& fallback = "") const;
  bool has(const std::string& name) const { return fields_.count(name) != 0; }

 private:
  void add(std::string name, std::string value);  // keeps the first value of a name
  MaybeFailure check_utf8() const;

  std::map<std::string, std::string> fields_;
};

// Answers with a JSON object: members sorted by name at every depth, non-ASCII as \u escapes.
void send_json(httplib::Response& response, int status, const nlohmann::json& body);
// 200 {"message": text}
void send_message(httplib::Response& response, const std::string& text);
// status {"error": text}
void send_error(httplib::Response& response, int status, const std::string& text);

// The HTTP layer's generic server error page; it shows `detail` only in debug mode.
void send_server_error_page(httplib::Response& response, const std::string& detail, bool debug);

using FormHandler =
    std::function<void(const httplib::Request& request, const Form& form, httplib::Response& response)>;

// Binds handlers to exact paths. POST and dual-method routes get their form read first;
// a body that is not valid UTF-8 is answered 400 with an `error` and reaches no handler, and
// a body over MAX_BODY_BYTES, whatever its encoding or transfer (chunked included), gets 413.
// Register every route before the server starts; lookups afterwards need no lock.
class RouteTable {
 public:
  explicit RouteTable(httplib::Server& server) : server_(server) {}
  RouteTable(const RouteTable&) = delete;
  RouteTable& operator=(const RouteTable&) = delete;

  void get(const std::string& path, httplib::Server::Handler handler);
  void post(const std::string& path, FormHandler handler);
  // GET and POST to one handler; a GET sees an empty form.
  void get_and_post(const std::string& path, FormHandler handler);

  // True when some method is routed for exactly this path.
  bool knows(const std::string& path) const { return paths_.count(path) != 0; }

 private:
  httplib::Server& server_;
  std::set<std::string> paths_;
};

#endif  // FIREWALL_PANEL_WEB_HTTP_IO_H_

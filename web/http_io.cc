/*
 * Turns HTTP requests into Form values and writes the JSON and HTML answers the handlers send.
 * RouteTable registers each path as an escaped regular expression, so it matches only that exact
 * path, and registers each POST path twice so requests with and without a body reach the same
 * FormHandler. A body read through the content reader is capped at MAX_BODY_BYTES. Form::read then
 * parses it by media type and refuses invalid UTF-8, which is answered 400 before the handler
 * runs.
 */
#include "web/http_io.h"

#include <algorithm>
#include <cctype>

#include "app/text.h"

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// '+' becomes a space and %XX becomes its byte, while a '%' without two hex digits after it is
// kept as it is: 'a%41' gives 'aA' but 'a%2' stays 'a%2'.
std::string url_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The media type of the request, lower-cased and without parameters.
std::string media_type(const httplib::Request& request) {
  // A missing header gives an empty type, and 'Multipart/Form-Data;boundary=x' gives
  // 'multipart/form-data'.
  std::string type = request.get_header_value("Content-Type");
  type = type.substr(0, type.find(';'));
  type = trim(type);
  std::transform(type.begin(), type.end(), type.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return type;
}

std::string html_escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Every regular-expression metacharacter is escaped so the pattern matches the path literally:
// '/objects.json' becomes '/objects\.json'.
std::string exact_path_pattern(const std::string& path) {
  std::string pattern;
  for (char c : path) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) pattern.push_back('\\');
    pattern.push_back(c);
  }
  return pattern;
}

// A form that cannot be read is answered 400 with its failure description, and the handler is not
// called.
void answer_with_form(const FormHandler& handler, const httplib::Request& request, httplib::Response& response) {
  auto form = Form::read(request);
  if (!form.ok()) return send_error(response, 400, form.failure().description);
  handler(request, form.value(), response);
}

httplib::Server::Handler with_form(FormHandler handler) {
  return [handler = std::move(handler)](const httplib::Request& request, httplib::Response& response) {
    answer_with_form(handler, request, response);
  };
}

// A POST body is read here through the library's content reader rather than by the library
// itself, which would refuse URL-encoded bodies over 8 KiB (the page sends its forms so, and
// an address list or a description may be longer) and read chunked bodies without any limit.
httplib::Server::HandlerWithContentReader with_form_from_body(FormHandler handler) {
  return [handler = std::move(handler)](const httplib::Request& request, httplib::Response& response,
                                        const httplib::ContentReader& read_content) {
    httplib::Request with_body = request;
    std::size_t received = 0;
    // received counts every byte offered, including the chunk that crosses the limit, so the check
    // below can tell an oversized body from other failures. Returning false stops the reader, and
    // so does a chunk that has no part to go into.
    auto keep = [&received](std::string* into, const char* data, std::size_t size) {
      received += size;
      if (into == nullptr || received > MAX_BODY_BYTES) return false;
      into->append(data, size);
      return true;
    };
    bool complete;
    if (request.is_multipart_form_data()) {
      std::string* part = nullptr;
      complete = read_content(
          [&](const httplib::MultipartFormData& header) {
            // Each multipart header opens a new entry in files, and the chunks after it append to
            // that entry's content until the next header arrives.
            part = &with_body.files.emplace(header.name, header)->second.content;
            return true;
          },
          [&](const char* data, std::size_t size) { return keep(part, data, size); });
    } else {
      complete = read_content([&](const char* data, std::size_t size) { return keep(&with_body.body, data, size); });
    }
    if (!complete || received > MAX_BODY_BYTES) {
      // The rest of the body may still be on the connection, so it cannot carry another request.
      response.set_header("Connection", "close");
      // An oversized body gets 413, and any other incomplete read gets 400 unless an error status
      // is already set.
      if (received > MAX_BODY_BYTES) response.status = 413;
      if (response.status < 400) response.status = 400;
      return;
    }
    answer_with_form(handler, with_body, response);
  };
}

}  // namespace

// Pairs split on '&' and then on the first '='. Empty pairs are skipped and a pair without '='
// gets an empty value, so 'a=1&&b&c=x=y' gives a=1, b='' and c='x=y'.
Form Form::parse_urlencoded(const std::string& body) {
  Form form;
  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    const std::string_view pair = std::string_view(body).substr(start, end - start);
    if (!pair.empty()) {
      const std::size_t equals = pair.find('=');
      if (equals == std::string_view::npos) {
        form.add(url_decode(pair), "");
      } else {
        form.add(url_decode(pair.substr(0, equals)), url_decode(pair.substr(equals + 1)));
      }
    }
    start = end + 1;
  }
  return form;
}

// A missing or unrecognised media type gives an empty form rather than a failure.
Outcome<Form> Form::read(const httplib::Request& request) {
  Form form;
  const std::string type = media_type(request);
  if (type == "application/x-www-form-urlencoded") {
    form = parse_urlencoded(request.body);
  } else if (type == "multipart/form-data") {
    for (const auto& [name, part] : request.files) form.add(name, part.content);
  }
  if (auto failure = form.check_utf8()) return *failure;
  return form;
}

void Form::add(std::string name, std::string value) { fields_.emplace(std::move(name), std::move(value)); }

MaybeFailure Form::check_utf8() const {
  for (const auto& [name, value] : fields_) {
    if (!is_valid_utf8(name) || !is_valid_utf8(value))
      return Failure{FailureKind::decoding, "Form input is not valid UTF-8"};
  }
  return std::nullopt;
}

// A found value is trimmed, while the fallback is returned as given.
std::string Form::field(const std::string& name, const std::string& fallback) const {
  const auto found = fields_.find(name);
  return found == fields_.end() ? fallback : trim(found->second);
}

std::string Form::raw_field(const std::string& name, const std::string& fallback) const {
  const auto found = fields_.find(name);
  return found == fields_.end() ? fallback : found->second;
}

void send_json(httplib::Response& response, int status, const nlohmann::json& body) {
  response.status = status;
  // The output is compact, with every non-ASCII character escaped, and invalid UTF-8 is replaced
  // rather than thrown on.
  response.set_content(body.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace), "application/json");
}

void send_message(httplib::Response& response, const std::string& text) {
  send_json(response, 200, {{"message", text}});
}

void send_error(httplib::Response& response, int status, const std::string& text) {
  send_json(response, status, {{"error", text}});
}

void send_server_error_page(httplib::Response& response, const std::string& detail, bool debug) {
  std::string page =
      "<!doctype html>\n<html><head><title>500 Internal Server Error</title></head><body>\n"
      "<h1>Internal Server Error</h1>\n<p>The server could not complete the request.</p>\n";
  // The escaped detail appears only in debug mode and only when it is not empty.
  if (debug && !detail.empty()) page += "<pre>" + html_escape(detail) + "</pre>\n";
  page += "</body></html>\n";
  response.status = 500;
  response.set_content(page, "text/html; charset=utf-8");
}

void RouteTable::get(const std::string& path, httplib::Server::Handler handler) {
  paths_.insert(path);
  server_.Get(exact_path_pattern(path), std::move(handler));
}

void RouteTable::post(const std::string& path, FormHandler handler) {
  paths_.insert(path);
  // The library hands a POST with a body to the content-reader handler, one without to the other.
  server_.Post(exact_path_pattern(path), with_form(handler));
  server_.Post(exact_path_pattern(path), with_form_from_body(std::move(handler)));
}

void RouteTable::get_and_post(const std::string& path, FormHandler handler) {
  get(path, with_form(handler));
  post(path, std::move(handler));
}

// The form-body reader. The first input byte picks the road; the rest is the body:
//   0: Form::parse_urlencoded on the body directly;
//   1: a whole POST request with that body as application/x-www-form-urlencoded, and
//   2: the same as multipart/form-data (boundary "XyZ"), each through the HTTP library's request
//      parser into a route of the panel's RouteTable, which runs Form::read as every POST
//      endpoint does.
// Whatever the bytes, nothing may crash, and a form that was read obeys its contract: its
// fields are valid UTF-8 and field() is raw_field() trimmed.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <httplib.h>

#include "app/text.h"
#include "web/http_io.h"

namespace {

constexpr const char* FIELD_NAMES[] = {"name", "values", "chain", "password", ""};

void check_contract(const Form& form, bool read_through_route) {
  for (const char* name : FIELD_NAMES) {
    if (!form.has(name)) continue;
    const std::string raw = form.raw_field(name);
    if (read_through_route && !is_valid_utf8(raw)) std::abort();
    if (form.field(name) != trim(raw)) std::abort();
    if (trim(form.field(name)) != form.field(name)) std::abort();
  }
}

// A request read from memory; the answer is thrown away.
class MemoryStream : public httplib::Stream {
 public:
  explicit MemoryStream(std::string input) : input_(std::move(input)) {}
  bool is_readable() const override { return true; }
  bool is_writable() const override { return true; }
  ssize_t read(char* ptr, size_t size) override {
    const size_t n = std::min(size, input_.size() - position_);
    input_.copy(ptr, n, position_);
    position_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char*, size_t size) override { return static_cast<ssize_t>(size); }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 40000;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 5000;
  }
  socket_t socket() const override { return INVALID_SOCKET; }

 private:
  std::string input_;
  size_t position_ = 0;
};

class MemoryServer : public httplib::Server {
 public:
  MemoryServer() : routes_(*this) {
    set_payload_max_length(4 * 1024 * 1024);
    routes_.post("/form", [](const httplib::Request&, const Form& form, httplib::Response& response) {
      check_contract(form, true);
      response.status = 200;
    });
  }
  void serve(const std::string& request) {
    MemoryStream stream(request);
    bool closed = false;
    process_request(stream, true, closed, [](httplib::Request&) {});
  }

 private:
  RouteTable routes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const int road = data[0] % 3;
  if (road == 0) {
    check_contract(Form::parse_urlencoded(body), false);
    return 0;
  }
  static MemoryServer server;
  const char* type = road == 1 ? "application/x-www-form-urlencoded" : "multipart/form-data; boundary=XyZ";
  server.serve(std::string("POST /form HTTP/1.1\r\nHost: fuzz\r\nContent-Type: ") + type +
               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  return 0;
}

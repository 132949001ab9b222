// Bad requests through real sockets: bodies cut short or too large, broken multipart bodies,
// text that is not UTF-8 in every field of every form endpoint, a header block of 1 MiB and a
// client that sends one byte per second. Each is refused with a 4xx answer or its connection
// is closed by the server's time-outs, nothing changes, and the panel keeps serving others.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/harness/panel_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using Fields = std::vector<std::pair<std::string, std::string>>;

// The largest body the tests expect the panel to read; the 413 cases send more than this.
constexpr std::size_t MAX_BODY_BYTES = 4 * 1024 * 1024;
// Used both as the multipart delimiter in bodies and as the boundary parameter of Content-Type.
constexpr const char* BOUNDARY = "----panel-test-boundary";

// One TCP connection to the panel on 127.0.0.1, driven byte by byte.
class RawConnection {
 public:
  // The descriptor exists even when connect fails; connected() reports the outcome and the
  // destructor closes it either way. SOCK_CLOEXEC keeps it from being inherited by programs the
  // test executes.
  explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawConnection() { ::close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }

  // False once the server has closed or reset the connection.
  bool send(std::string_view bytes) {
    // Loops because send may write only part of the bytes. MSG_NOSIGNAL turns a write to a closed
    // connection into an error result instead of a SIGPIPE that would end the test process.
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Half-closes: the server reads the end of the stream while its answer can still be read here.
  void finish_sending() { ::shutdown(fd_, SHUT_WR); }

  // Reads until the server closes the connection or `patience` has passed; gives what came.
  std::string read_until_closed(std::chrono::milliseconds patience) {
    // Each poll waits only for the time left, clamped at zero. A poll timeout or error stops
    // reading without setting closed_, while recv giving 0 (orderly close) or an error (reset)
    // sets it, so closed_by_server() separates a server close from the test running out of
    // patience.
    std::string received;
    const auto deadline = Clock::now() + patience;
    while (Clock::now() < deadline) {
      pollfd ready{fd_, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (::poll(&ready, 1, static_cast<int>(std::max<long>(left.count(), 0))) <= 0) break;
      char buffer[65536];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      received.append(buffer, static_cast<std::size_t>(n));
    }
    return received;
  }

  bool closed_by_server() const { return closed_; }

 private:
  int fd_;
  bool connected_ = false;
  bool closed_ = false;
};

// The status code of an HTTP answer text, or 0 when there is none.
int status_of(const std::string& answer) {
  // Reads the three digits after "HTTP/1.1 ": "HTTP/1.1 413 ..." gives 413. An empty answer from a
  // connection closed without one also gives 0.
  if (!answer.starts_with("HTTP/1.1 ") || answer.size() < 12) return 0;
  return std::stoi(answer.substr(9, 3));
}

// Everything after the first blank line, or empty when the head never ended.
std::string body_of(const std::string& answer) {
  const std::size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? "" : answer.substr(end + 4);
}

// length_header must bring its own CRLF; the final "\r\n" is the blank line that ends the head, so
// the body can be appended directly. Connection: close makes the server end the connection after
// answering, which read_until_closed waits for.
std::string request_head(const std::string& path, const std::string& cookie, const std::string& content_type,
                         const std::string& length_header) {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nCookie: " + cookie +
         "\r\nContent-Type: " + content_type + "\r\n" + length_header + "\r\n";
}

// Each part is a delimiter line, one Content-Disposition header, a blank line and the raw value;
// the closing delimiter ends in "--".
std::string multipart_body(const Fields& fields) {
  std::string body;
  for (const auto& [name, value] : fields)
    body += std::string("--") + BOUNDARY + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
            value + "\r\n";
  return body + "--" + BOUNDARY + "--\r\n";
}

// The same layout post_form builds: name=value pairs joined by '&', both sides percent-encoded.
std::string urlencoded_body(const Fields& fields) {
  std::string body;
  for (const auto& [name, value] : fields) body += (body.empty() ? "" : "&") + url_encode(name) + "=" + url_encode(value);
  return body;
}

class BadRequests : public ::testing::Test {
 protected:
  // Signs in once and takes the first cookie in name order as the Cookie header for raw requests.
  // The store file and iptables -S output are captured so each test can show its bad requests
  // changed neither.
  void SetUp() override {
    ASSERT_TRUE(panel_.start()) << panel_.standard_error();
    ASSERT_TRUE(session_.sign_in());
    const auto& [name, value] = *session_.cookies().begin();
    cookie_ = name + "=" + value;
    store_before_ = panel_.read_file("objects.json");
    firewall_before_ = run_tool({"iptables", "-S"});
  }

  // A whole request on a connection of its own; gives the answer (empty when closed without one).
  std::string exchange(const std::string& request, std::chrono::milliseconds patience = std::chrono::seconds(15)) {
    // A fresh connection per request, so a connection the server has closed cannot affect the next
    // case. The result of send is ignored because the server may answer and close before the whole
    // request is written.
    RawConnection connection(panel_.port());
    EXPECT_TRUE(connection.connected());
    connection.send(request);
    return connection.read_until_closed(patience);
  }

  void expect_panel_serves_others() {
    // A separate client with a copy of the signed-in jar proves an ordinary authenticated request
    // still gets 200.
    HttpSession other(panel_.port());
    other.cookies() = session_.cookies();
    auto objects = other.get("/objects");
    ASSERT_TRUE(objects) << "the panel stopped answering";
    EXPECT_EQ(200, objects->status);
  }

  void expect_nothing_changed() {
    EXPECT_EQ(store_before_, panel_.read_file("objects.json"));
    EXPECT_EQ(firewall_before_, run_tool({"iptables", "-S"}));
  }

  PanelProcess panel_;
  HttpSession session_;
  std::string cookie_;
  std::string store_before_;
  std::string firewall_before_;
};

TEST_F(BadRequests, BodiesUpToTheLimitAreRead) {
  std::string addresses;
  for (int i = 0; i < 20000; ++i)
    addresses += (i ? "," : "") + ("10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256));
  for (bool multipart : {false, true}) {
    const Fields fields = {{"name", multipart ? "BIG_MULTIPART" : "BIG_URLENCODED"}, {"values", addresses}};
    const std::string body = multipart ? multipart_body(fields) : urlencoded_body(fields);
    ASSERT_GT(body.size(), 200u * 1024);
    const std::string type = multipart ? std::string("multipart/form-data; boundary=") + BOUNDARY
                                       : "application/x-www-form-urlencoded";
    const std::string answer = exchange(
        request_head("/objects/source/add", cookie_, type, "Content-Length: " + std::to_string(body.size()) + "\r\n") +
        body);
    EXPECT_EQ(200, status_of(answer)) << fields[0].second << ": " << answer.substr(0, 300);
  }
  const std::string store = panel_.read_file("objects.json");
  EXPECT_NE(std::string::npos, store.find("BIG_MULTIPART"));
  EXPECT_NE(std::string::npos, store.find("BIG_URLENCODED"));
}

// Three ways past the limit: a Content-Length over it with no body sent, a complete multipart body
// whose value alone is MAX_BODY_BYTES bytes, and that same body in one chunk so no length is
// declared up front.
TEST_F(BadRequests, BodiesOverTheLimitAre413) {
  const std::string multipart = std::string("multipart/form-data; boundary=") + BOUNDARY;
  const std::string big_value(MAX_BODY_BYTES, 'a');
  const struct {
    const char* what;
    std::string request;
  } cases[] = {
      {"declared length over the limit, body not sent",
       request_head("/objects/source/add", cookie_, multipart,
                    "Content-Length: " + std::to_string(MAX_BODY_BYTES + 1) + "\r\n")},
      {"multipart body over the limit",
       [&] {
         const std::string body = multipart_body({{"name", "BIG"}, {"values", big_value}});
         return request_head("/objects/source/add", cookie_, multipart,
                             "Content-Length: " + std::to_string(body.size()) + "\r\n") + body;
       }()},
      {"chunked body over the limit",
       [&] {
         std::string body = multipart_body({{"name", "BIG"}, {"values", big_value}});
         char size[32];
         // The chunk size line is the body length in lower-case hex plus CRLF; the data, its CRLF
         // and the zero-size last chunk follow.
         std::snprintf(size, sizeof size, "%zx\r\n", body.size());
         return request_head("/objects/source/add", cookie_, multipart, "Transfer-Encoding: chunked\r\n") + size +
                body + "\r\n0\r\n\r\n";
       }()},
  };
  for (const auto& c : cases) {
    const std::string answer = exchange(c.request);
    EXPECT_EQ(413, status_of(answer)) << c.what << ": " << answer.substr(0, 200);
  }
  expect_nothing_changed();
  expect_panel_serves_others();
}

TEST_F(BadRequests, TruncatedBodiesEndWithoutEffect) {
  const std::string body = urlencoded_body({{"name", "CUT"}, {"values", "10.0.0.1"}});
  // Declares 100 bytes more than are sent, so the server can never see a complete body.
  const std::string head =
      request_head("/objects/source/add", cookie_, "application/x-www-form-urlencoded",
                   "Content-Length: " + std::to_string(body.size() + 100) + "\r\n");
  // The client gives up sending: the server sees the end of the stream at once.
  {
    // After SHUT_WR the server meets the end of the stream short of Content-Length and must close
    // without acting; a 4xx answer before the close also passes.
    RawConnection connection(panel_.port());
    connection.send(head + body);
    connection.finish_sending();
    const std::string answer = connection.read_until_closed(std::chrono::seconds(10));
    EXPECT_TRUE(connection.closed_by_server());
    EXPECT_TRUE(answer.empty() || status_of(answer) / 100 == 4) << answer.substr(0, 200);
  }
  // The client stalls with the connection open: the server's read time-out closes it, while
  // others are served meanwhile.
  {
    // Here the connection stays open; the wait is timed from the partial send, another client is
    // served meanwhile, and the server must close within 15 s.
    RawConnection connection(panel_.port());
    connection.send(head + body);
    const auto start = Clock::now();
    expect_panel_serves_others();
    const std::string answer = connection.read_until_closed(std::chrono::seconds(20));
    EXPECT_TRUE(connection.closed_by_server()) << "the stalled request was never closed";
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(15));
    EXPECT_TRUE(answer.empty() || status_of(answer) / 100 == 4) << answer.substr(0, 200);
  }
  expect_nothing_changed();
}

TEST_F(BadRequests, MalformedMultipartIs4xx) {
  const std::string good = multipart_body({{"name", "MP"}, {"values", "10.0.0.1"}});
  const struct {
    const char* what;
    std::string content_type;
    std::string body;
  } cases[] = {
      {"no boundary parameter", "multipart/form-data", good},
      {"another boundary", "multipart/form-data; boundary=other", good},
      {"no closing boundary", std::string("multipart/form-data; boundary=") + BOUNDARY,
       good.substr(0, good.rfind("--" + std::string(BOUNDARY)))},
      {"part without headers", std::string("multipart/form-data; boundary=") + BOUNDARY,
       std::string("--") + BOUNDARY + "\r\n\r\nMP\r\n--" + BOUNDARY + "--\r\n"},
      {"part header without a line end", std::string("multipart/form-data; boundary=") + BOUNDARY,
       std::string("--") + BOUNDARY + "\r\nContent-Disposition: form-data; name=\"name\""},
      {"garbage", std::string("multipart/form-data; boundary=") + BOUNDARY, std::string("\0\xff--\r\n\r\n", 8)},
  };
  for (const auto& c : cases) {
    const std::string answer =
        exchange(request_head("/objects/source/add", cookie_, c.content_type,
                              "Content-Length: " + std::to_string(c.body.size()) + "\r\n") + c.body);
    // Any 4xx passes, e.g. 400 or 413 (status / 100 == 4); an empty answer gives status 0 and
    // fails.
    EXPECT_EQ(4, status_of(answer) / 100) << c.what << ": " << answer.substr(0, 300);
  }
  expect_nothing_changed();
  expect_panel_serves_others();
}

// For each route, every field in turn gets a bad value, plus one case that appends a field whose
// name holds the bad bytes; each variant goes URL-encoded and as multipart. Every answer must be
// 400 with a JSON object carrying a string "error".
TEST_F(BadRequests, TextThatIsNotUtf8InAnyFieldIs400) {
  const Fields rule = {{"chain", "INPUT"},         {"action", "ACCEPT"},          {"source_mode", "manual"},
                       {"source_value", ""},       {"source_manual", "10.0.0.1"}, {"destination_mode", "any"},
                       {"destination_value", ""},  {"destination_manual", ""},    {"service_mode", "manual"},
                       {"service_value", ""},      {"protocol", "tcp"},           {"source_port", ""},
                       {"destination_port", "22"}};
  const std::map<std::string, Fields> routes = {
      {"/login", {{"username", TEST_USER}, {"password", TEST_PASSWORD}}},
      {"/objects/source/add", {{"name", "U8"}, {"values", "10.0.0.1"}}},
      {"/objects/source/delete", {{"name", "ADMIN_PC"}}},
      {"/objects/service/add", {{"name", "U8"}, {"values", "tcp/22"}}},
      {"/objects/service/delete", {{"name", "SSH"}}},
      {"/objects/chain/add", {{"name", "U8"}, {"description", "d"}}},
      {"/objects/chain/delete", {{"name", "SSH_RULES"}, {"delete_iptables_chain", "1"}}},
      {"/chain/add", {{"chain", "U8"}}},
      {"/chain/delete", {{"chain", "U8"}}},
      {"/flush", {{"chain", "INPUT"}}},
      {"/preview", rule},
      {"/add", rule},
      {"/delete", {{"chain", "INPUT"}, {"rule_id", "1"}}},
  };
  const char* bad_texts[] = {"\xff", "caf\xc3", "\xed\xa0\x80", "\xc0\xaf"};
  int case_number = 0;
  for (const auto& [path, fields] : routes) {
    // bad_field == fields.size() is the extra case with a bad field name.
    for (std::size_t bad_field = 0; bad_field <= fields.size(); ++bad_field) {
      for (bool multipart : {false, true}) {
        Fields sent = fields;
        // case_number rotates through the four samples across all sends, so the fifth send uses
        // the first again and each route meets several of them.
        const std::string bad = bad_texts[case_number++ % std::size(bad_texts)];
        if (bad_field < fields.size()) {
          sent[bad_field].second = bad;
        } else {
          sent.emplace_back("field" + bad, "x");  // a field name that is not UTF-8
        }
        const std::string body = multipart ? multipart_body(sent) : urlencoded_body(sent);
        const std::string type = multipart ? std::string("multipart/form-data; boundary=") + BOUNDARY
                                           : "application/x-www-form-urlencoded";
        const std::string answer =
            exchange(request_head(path, cookie_, type, "Content-Length: " + std::to_string(body.size()) + "\r\n") +
                     body);
        const std::string what = path + " " + (bad_field < fields.size() ? fields[bad_field].first : "field name") +
                                 (multipart ? " (multipart)" : " (URL-encoded)");
        EXPECT_EQ(400, status_of(answer)) << what << ": " << answer.substr(0, 300);
        // Parsing without exceptions turns a body that is not JSON into a discarded value, so
        // is_object() fails the check instead of throwing.
        const auto json = nlohmann::json::parse(body_of(answer), nullptr, false);
        EXPECT_TRUE(json.is_object() && json.contains("error") && json["error"].is_string())
            << what << ": " << body_of(answer).substr(0, 200);
      }
    }
  }
  expect_nothing_changed();
  expect_panel_serves_others();
}

// One header line of 1 MiB, then at least 1 MiB over lines of about 1 KiB each. The server may
// answer or just close; either passes once it closes, the outcome is printed, and another client
// must be served after each.
TEST_F(BadRequests, HugeHeaderBlocksAreAnsweredOrClosed) {
  std::string many_lines;
  for (int i = 0; many_lines.size() < (1 << 20); ++i) many_lines += "X-Filler-" + std::to_string(i) + ": " + std::string(1000, 'h') + "\r\n";
  const struct {
    const char* what;
    std::string request;
  } cases[] = {
      {"1 MiB in one header line",
       "GET /objects HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nCookie: " + cookie_ +
           "\r\nX-Big: " + std::string(1 << 20, 'h') + "\r\n\r\n"},
      {"1 MiB in lines of 1 KiB",
       "GET /objects HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nCookie: " + cookie_ + "\r\n" + many_lines +
           "\r\n"},
  };
  for (const auto& c : cases) {
    RawConnection connection(panel_.port());
    connection.send(c.request);  // the server may close before it has read everything
    const std::string answer = connection.read_until_closed(std::chrono::seconds(15));
    EXPECT_TRUE(connection.closed_by_server()) << c.what;
    std::cout << c.what << ": " << (answer.empty() ? "closed without an answer" : answer.substr(0, answer.find('\r')))
              << "\n";
    expect_panel_serves_others();
  }
}

// Six bytes of the request line go one per second, with a normal request checked between bytes to
// show the slow client blocks no one. After the last byte the server must close within 12 s,
// answering with nothing or a 4xx.
TEST_F(BadRequests, AClientSendingOneBytePerSecondIsClosedByTheTimeOut) {
  const std::string request = "GET /objects HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie_ + "\r\n\r\n";
  RawConnection slow(panel_.port());
  ASSERT_TRUE(slow.connected());
  const int trickled = 6;
  for (int i = 0; i < trickled; ++i) {
    ASSERT_TRUE(slow.send(request.substr(i, 1)));
    expect_panel_serves_others();
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  // Once the client stops in the middle of its request line, the read time-out closes it.
  const auto stopped = Clock::now();
  const std::string answer = slow.read_until_closed(std::chrono::seconds(20));
  EXPECT_TRUE(slow.closed_by_server());
  EXPECT_LT(Clock::now() - stopped, std::chrono::seconds(12));
  EXPECT_TRUE(answer.empty() || status_of(answer) / 100 == 4) << answer.substr(0, 200);
  expect_panel_serves_others();
}

}  // namespace

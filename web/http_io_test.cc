/*
 * Tests the form reader, the JSON answer writer and the route table's body limit. The Form and
 * JSON tests build requests and responses in memory and call the functions directly. The
 * RouteTableBodies fixture registers a real /echo route on a loopback server that runs in its own
 * thread. It then posts to that route through an httplib client, either with a known length or
 * chunked, so the limit and whole-body reading are checked the way a browser would meet them.
 * SetUp must finish binding before any test posts, and TearDown must stop the server before
 * joining its thread.
 */
#include "web/http_io.h"

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

namespace {

// Builds a POST with only a content type and a body, as the server would hand it over after
// reading, so Form::read runs without a network.
httplib::Request form_request(const std::string& content_type, const std::string& body) {
  httplib::Request request;
  request.method = "POST";
  request.set_header("Content-Type", content_type);
  request.body = body;
  return request;
}

}  // namespace

// Traced: "%20a+b%20" decodes to " a b ", which raw_field keeps and field trims to "a b". The
// second "name" is dropped. "bare" has no '=' yet still counts as a present, empty field, so the
// fallback is not used. A '%' without two hex digits stays literal, and %2B gives '+', not a
// blank.
TEST(Form, UrlEncodedFieldsAreDecodedAndTheFirstOfARepeatedFieldCounts) {
  auto form = Form::read(form_request("application/x-www-form-urlencoded",
                                      "name=%20a+b%20&name=second&empty=&bare&pct=100%&plus=%2B&e=caf%C3%A9"));
  ASSERT_TRUE(form.ok());
  const Form& f = form.value();
  EXPECT_EQ("a b", f.field("name"));
  EXPECT_EQ(" a b ", f.raw_field("name"));
  EXPECT_EQ("", f.field("empty", "fallback")) << "a field sent empty stays empty";
  EXPECT_EQ("", f.field("bare", "fallback"));
  EXPECT_EQ("fallback", f.field("missing", "fallback"));
  EXPECT_EQ("100%", f.field("pct"));
  EXPECT_EQ("+", f.field("plus"));
  EXPECT_EQ("caf\xc3\xa9", f.field("e"));
}

// The query string also names "a" and "b"; only the body's "a" may be seen, and "b" must stay
// absent.
TEST(Form, OnlyTheBodyIsRead) {
  httplib::Request request = form_request("application/x-www-form-urlencoded; charset=UTF-8", "a=body");
  request.params.emplace("a", "query");
  request.params.emplace("b", "query");
  auto form = Form::read(request);
  ASSERT_TRUE(form.ok());
  EXPECT_EQ("body", form.value().field("a"));
  EXPECT_FALSE(form.value().has("b"));
}

// Parts are put straight into request.files, a multimap, so the first one emplaced for "name" is
// the one kept, and field trims it.
TEST(Form, MultipartPartsAreFields) {
  httplib::Request request = form_request("multipart/form-data; boundary=x", "");
  request.files.emplace("name", httplib::MultipartFormData{"name", " first ", "", ""});
  request.files.emplace("name", httplib::MultipartFormData{"name", "second", "", ""});
  auto form = Form::read(request);
  ASSERT_TRUE(form.ok());
  EXPECT_EQ("first", form.value().field("name"));
}

// The empty content type is included, so a request without a usable type also yields no fields.
TEST(Form, OtherBodiesGiveNoFields) {
  for (const char* type : {"application/json", "text/plain", ""}) {
    auto form = Form::read(form_request(type, "username=admin"));
    ASSERT_TRUE(form.ok());
    EXPECT_FALSE(form.value().has("username")) << type;
  }
}

// Cases are a lone invalid byte in a value, an invalid byte in a name, and the UTF-8 form of a
// surrogate code point; each must fail with kind decoding.
TEST(Form, InvalidUtf8IsRefused) {
  for (const char* body : {"name=%FF", "%C3=x", "v=%ED%A0%80"}) {
    auto form = Form::read(form_request("application/x-www-form-urlencoded", body));
    ASSERT_FALSE(form.ok()) << body;
    EXPECT_EQ(FailureKind::decoding, form.failure().kind);
  }
}

// ordered_json keeps insertion order, so sorted output proves that send_json sorts. The keys sort
// by byte value: 'C' (0x43), '_' (0x5F), 'd' (0x64). The four-byte character becomes a surrogate
// pair.
TEST(JsonAnswer, MembersAreSortedAtEveryDepthAndNonAsciiIsEscaped) {
  httplib::Response response;
  nlohmann::ordered_json unordered = nlohmann::ordered_json::object();
  unordered["b"] = 1;
  unordered["a"]["d"] = "caf\xc3\xa9 \xf0\x9f\x94\xa5";
  unordered["a"]["_"] = "x";
  unordered["a"]["C"] = "y";
  send_json(response, 201, nlohmann::json(unordered));
  EXPECT_EQ(201, response.status);
  EXPECT_EQ(R"({"a":{"C":"y","_":"x","d":"caf\u00e9 \ud83d\udd25"},"b":1})", response.body);
  EXPECT_EQ("application/json", response.get_header_value("Content-Type"));
}

// The body limit holds for every encoding and transfer, and long URL-encoded forms are read
// whole: a route of the table served on a loopback port, fed by a raw client.
class RouteTableBodies : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server's own payload limit is set to the panel's limit, matching what the route table
    // expects.
    server_.set_payload_max_length(MAX_BODY_BYTES);
    routes_.post("/echo", [](const httplib::Request&, const Form& form, httplib::Response& response) {
      send_message(response, std::to_string(form.raw_field("v").size()));
    });
    // Binding to any free port lets tests run side by side; listening starts only after the port
    // is known.
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  // stop() must come first, or listen_after_bind never returns and join blocks forever.
  void TearDown() override {
    server_.stop();
    thread_.join();
  }

  // Without a length the client uses chunked transfer; the provider writes at most 64 KiB per call
  // and calls done() once all of the body is sent.
  httplib::Result post(const std::string& body, const std::string& type, bool chunked = false) {
    httplib::Client client("127.0.0.1", port_);
    if (!chunked) return client.Post("/echo", body, type);
    std::size_t sent = 0;
    return client.Post("/echo", [&](std::size_t, httplib::DataSink& sink) {
      if (sent < body.size()) {
        const std::size_t n = std::min<std::size_t>(65536, body.size() - sent);
        sink.write(body.data() + sent, n);
        sent += n;
      } else {
        sink.done();
      }
      return true;
    }, type);
  }

  httplib::Server server_;
  RouteTable routes_{server_};
  int port_ = 0;
  std::thread thread_;
};

// The body "v=" plus MAX_BODY_BYTES - 10 bytes is 8 bytes under the limit; the reply is the length
// of the raw field, so a truncated read would show up.
TEST_F(RouteTableBodies, LongFormsAreReadWhole) {
  const std::string value(MAX_BODY_BYTES - 10, 'a');
  for (bool chunked : {false, true}) {
    auto urlencoded = post("v=" + value, "application/x-www-form-urlencoded", chunked);
    ASSERT_TRUE(urlencoded);
    EXPECT_EQ(200, urlencoded->status) << "chunked " << chunked;
    EXPECT_EQ("{\"message\":\"" + std::to_string(value.size()) + "\"}", urlencoded->body);
  }
  const std::string part = "--b\r\nContent-Disposition: form-data; name=\"v\"\r\n\r\n" + std::string(300000, 'm') +
                           "\r\n--b--\r\n";
  auto multipart = post(part, "multipart/form-data; boundary=b");
  ASSERT_TRUE(multipart);
  EXPECT_EQ("{\"message\":\"300000\"}", multipart->body);
}

// MAX_BODY_BYTES + 1 bytes of content exceed the limit by one byte, both as an encoded body and as
// the contents of a multipart part, plain or chunked.
TEST_F(RouteTableBodies, BodiesOverTheLimitAre413) {
  const std::string value(MAX_BODY_BYTES + 1, 'a');
  const std::string part = "--b\r\nContent-Disposition: form-data; name=\"v\"\r\n\r\n" + value + "\r\n--b--\r\n";
  for (bool chunked : {false, true}) {
    auto urlencoded = post("v=" + value, "application/x-www-form-urlencoded", chunked);
    ASSERT_TRUE(urlencoded);
    EXPECT_EQ(413, urlencoded->status) << "chunked " << chunked;
    auto multipart = post(part, "multipart/form-data; boundary=b", chunked);
    ASSERT_TRUE(multipart);
    EXPECT_EQ(413, multipart->status) << "chunked " << chunked;
  }
}

/*
 * Tests for SessionCodec covering the round trip and its lifetime, refusal of altered or foreign
 * values, refusal of signed values that hold no valid record, picking the session cookie from
 * Cookie headers, and the exact Set-Cookie attributes. A helper builds correctly signed values
 * around hand-written JSON, so decode's record checks are tested apart from its signature check.
 */
#include "web/session_cookie.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <gtest/gtest.h>

#include "web/base64url.h"

namespace {

using std::chrono::hours;
using std::chrono::seconds;
using std::chrono::system_clock;

// A fixed issue time in whole seconds; the hand-written JSON bodies below carry the same number as
// their "issued" field.
const system_clock::time_point ISSUED = system_clock::time_point(seconds(1700000000));

TEST(SessionCodec, RecordSurvivesTheRoundTripUntilItsLifetimeEnds) {
  const SessionCodec codec("key");
  // The username holds non-ASCII bytes plus a quote, a semicolon and a space, all of which would
  // break an unencoded cookie value.
  const std::string value = codec.encode({true, "h\xc3\xa9l\xc3\xa8ne \"; x=1"}, ISSUED);
  // A Cookie header cannot carry these characters unquoted, so the encoded value must avoid them
  // even though the username contains some.
  EXPECT_EQ(std::string::npos, value.find_first_of(" ;,\"\\")) << "cookie values must not need quoting";

  // A clock one hour behind the issue time is still accepted, and the lifetime end is inclusive:
  // exactly SESSION_LIFETIME after issue still decodes.
  for (const auto now : {ISSUED - hours(1), ISSUED, ISSUED + SESSION_LIFETIME}) {
    const auto record = codec.decode(value, now);
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->authenticated);
    EXPECT_EQ("h\xc3\xa9l\xc3\xa8ne \"; x=1", record->username);
  }
  // One second past the lifetime is the first refused instant.
  EXPECT_FALSE(codec.decode(value, ISSUED + SESSION_LIFETIME + seconds(1)));
}

TEST(SessionCodec, AnythingButAnUntouchedValueUnderTheSameKeyIsRefused) {
  const SessionCodec codec("key");
  const std::string value = codec.encode({true, "admin"}, ISSUED);
  const std::size_t dot = value.find('.');
  const std::string payload = value.substr(0, dot);
  const std::string mac = value.substr(dot + 1);
  // Swaps the character at `at` between 'A' and 'B', so the result always differs from the input
  // in one place.
  auto flip = [](std::string text, std::size_t at) {
    text[at] = text[at] == 'A' ? 'B' : 'A';
    return text;
  };
  // A record naming another user, never signed, paired below with the genuine MAC of the real
  // payload.
  const std::string unsigned_record =
      base64url_encode(R"({"authenticated":true,"issued":1700000000,"username":"root"})");
  // Covers missing or empty parts, a truncated or lengthened MAC, one flipped character on either
  // side, padding, a third part, a borrowed MAC, and a value signed under another key.
  const std::string refused[] = {
      "",
      ".",
      payload,
      payload + ".",
      "." + mac,
      flip(payload, 5) + "." + mac,
      payload + "." + flip(mac, 5),
      payload + "." + mac.substr(0, mac.size() - 1),
      payload + "." + mac + "A",
      payload + "=." + mac,
      payload + "." + mac + "." + mac,
      unsigned_record + "." + mac,
      SessionCodec("other key").encode({true, "admin"}, ISSUED),
  };
  for (const std::string& text : refused) EXPECT_FALSE(codec.decode(text, ISSUED)) << text;
  // The untouched value still decodes, so each refusal above comes from the alteration and not
  // from the codec.
  EXPECT_TRUE(codec.decode(value, ISSUED));
}

// The MAC covers the encoded payload text: HMAC-SHA256 under the key, base64url.
std::string signed_value(const std::string& key, const std::string& body) {
  // Like the codec, it signs the base64url text of the payload and not the raw JSON bytes.
  const std::string payload = base64url_encode(body);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(payload.data()),
       payload.size(), mac, &length);
  return payload + "." + base64url_encode(std::string(reinterpret_cast<const char*>(mac), length));
}

TEST(SessionCodec, SignedValuesThatHoldNoRecordAreRefused) {
  const SessionCodec codec("key");
  const std::string record = R"({"authenticated":true,"issued":1700000000,"username":"a"})";
  // Checks that the helper matches the codec's format; without it every refusal below could pass
  // for the wrong reason.
  ASSERT_TRUE(codec.decode(signed_value("key", record), ISSUED));
  // Each body is validly signed but lacks "issued", has a field of the wrong JSON type, or has a
  // fractional issue time.
  const std::string bodies[] = {
      "not json",
      "[]",
      R"({"authenticated":true,"username":"admin"})",
      R"({"authenticated":"yes","issued":1700000000,"username":"admin"})",
      R"({"authenticated":true,"issued":"1700000000","username":"admin"})",
      R"({"authenticated":true,"issued":1700000000.5,"username":"admin"})",
      R"({"authenticated":true,"issued":1700000000,"username":7})",
  };
  for (const std::string& body : bodies) EXPECT_FALSE(codec.decode(signed_value("key", body), ISSUED)) << body;
}

httplib::Request with_cookies(std::initializer_list<std::string> headers) {
  httplib::Request request;
  // Request headers are a multimap, so each string becomes its own Cookie header.
  for (const std::string& header : headers) request.headers.emplace("Cookie", header);
  return request;
}

TEST(SessionCodec, ReadsTheSessionCookieAmongOthers) {
  const SessionCodec codec("key");
  // Issued at the real current time because read checks the lifetime against the clock itself.
  const std::string value = codec.encode({true, "admin"}, system_clock::now());
  EXPECT_TRUE(codec.read(with_cookies({"theme=dark; session=" + value + "; lang=en"})).authenticated);
  // Spaces around the name and the '=' are trimmed, and the cookie is found in a second Cookie
  // header.
  EXPECT_TRUE(codec.read(with_cookies({"theme=dark", " session = " + value})).authenticated);
  // Only the first session cookie counts: a valid first one wins over later garbage, and a garbage
  // first one hides a later valid one.
  EXPECT_TRUE(codec.read(with_cookies({"session=" + value + "; session=garbage"})).authenticated);
  EXPECT_FALSE(codec.read(with_cookies({"session=garbage; session=" + value})).authenticated);
  // The name must match exactly, not as a suffix.
  EXPECT_FALSE(codec.read(with_cookies({"xsession=" + value})).authenticated);
  EXPECT_FALSE(codec.read(with_cookies({})).authenticated);
  EXPECT_EQ("", codec.read(with_cookies({"session=bad"})).username);
}

TEST(SessionCodec, CookieHeadersKeepTheCookieFromScriptsAndOtherSites) {
  const SessionCodec codec("key");
  const std::string set = codec.set_cookie_header({true, "admin"});
  EXPECT_TRUE(set.starts_with("session=")) << set;
  EXPECT_TRUE(set.ends_with("; HttpOnly; SameSite=Strict; Path=/")) << set;
  // Clearing sends an empty value with Max-Age=0 and an Expires at the epoch, keeping the same
  // HttpOnly, SameSite and Path attributes.
  EXPECT_EQ("session=; Max-Age=0; Expires=Thu, 01 Jan 1970 00:00:00 GMT; HttpOnly; SameSite=Strict; Path=/",
            SessionCodec::clear_cookie_header());
}

}  // namespace

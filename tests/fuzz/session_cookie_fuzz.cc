// The session-cookie reader. The first input byte picks the road; the rest is the input:
//   0: Cookie header lines (split at line feeds) read by SessionCodec::read;
//   1: a cookie value given to SessionCodec::decode;
//   2: a user name: the record signed in with it reads back as itself, and a cookie value with
//      any one character changed is no session at all.
// Whatever the bytes, nothing may crash.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <httplib.h>

#include "app/text.h"
#include "web/session_cookie.h"

namespace {

const SessionCodec& codec() {
  static const SessionCodec instance("fuzzing key");
  return instance;
}

void read_headers(std::string_view lines) {
  httplib::Request request;
  while (!lines.empty()) {
    const std::size_t end = lines.find('\n');
    request.headers.emplace("Cookie", std::string(lines.substr(0, end)));
    lines = end == std::string_view::npos ? std::string_view() : lines.substr(end + 1);
  }
  codec().read(request);
}

void round_trip(const std::string& username, std::size_t seed) {
  if (!is_valid_utf8(username)) return;  // sign-in takes only UTF-8 forms
  const auto now = std::chrono::system_clock::now();
  const SessionRecord record{true, username};
  std::string value = codec().encode(record, now);
  const auto read_back = codec().decode(value, now);
  if (!read_back || !read_back->authenticated || read_back->username != username) std::abort();
  const std::size_t position = seed % value.size();
  value[position] = value[position] == 'A' ? 'B' : 'A';
  if (codec().decode(value, now)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: read_headers(input); break;
    case 1: codec().decode(input, std::chrono::system_clock::now()); break;
    case 2: round_trip(input, std::hash<std::string>()(input)); break;
  }
  return 0;
}

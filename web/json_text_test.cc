/*
 * Checks that append_json_string gives, byte for byte, the same text send_json gives for the same
 * string. The cases cover empty text, quotes, control characters, DEL, two- to four-byte
 * characters and characters beyond U+FFFF.
 */
#include "web/json_text.h"

#include <gtest/gtest.h>

#include "web/http_io.h"

namespace {

TEST(AppendJsonString, WritesWhatSendJsonWrites) {
  for (const char* text : {
           "",
           "plain 0.0.0.0/0 */",
           "\"quoted\" back\\slash",
           "\b\f\n\r\t",
           "\x01\x1f \x7f",
           "caf\xc3\xa9 \xe2\x82\xac \xef\xbf\xbf \xe2\x80\xa8",
           "\xf0\x9f\x94\xa5 \xf4\x8f\xbf\xbf",  // beyond U+FFFF: surrogate pairs
       }) {
    httplib::Response answer;
    // The C string converts to a JSON string value, so the body is just that quoted string.
    send_json(answer, 200, text);
    std::string written;
    append_json_string(written, text);
    EXPECT_EQ(answer.body, written) << text;
  }
}

}  // namespace

#include "web/json_text.h"

#include "app/text.h"

namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";

bool is_plain(char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; }

void append_unicode_escape(std::string& out, char32_t unit) {
  out += "\\u";
  // Four lowercase hex digits, highest nibble first; for example 0xE9 becomes "00e9".
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(HEX_DIGITS[(unit >> shift) & 0xF]);
}

void append_escaped_code_point(std::string& out, char32_t code_point) {
  switch (code_point) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
  }
  if (code_point >= 0x20 && code_point < 0x7F) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point <= 0xFFFF) {
    append_unicode_escape(out, code_point);
  } else {
    const char32_t offset = code_point - 0x10000;
    append_unicode_escape(out, 0xD800 + (offset >> 10));
    append_unicode_escape(out, 0xDC00 + (offset & 0x3FF));
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  for (std::size_t pos = 0; pos < text.size();) {
    // Runs of printable ASCII, nearly all of any tool output, are copied whole.
    std::size_t plain_end = pos;
    while (plain_end < text.size() && is_plain(text[plain_end])) ++plain_end;
    out.append(text, pos, plain_end - pos);
    pos = plain_end;
    if (pos == text.size()) break;
    const std::size_t start = pos;
    const char32_t code_point = next_code_point(text, pos);
    // next_code_point gives a malformed byte as itself, one byte long.
    const bool malformed = pos - start == 1 && code_point >= 0x80;
    append_escaped_code_point(out, malformed ? U'\uFFFD' : code_point);
  }
  out.push_back('"');
}

void send_json_text(httplib::Response& response, int status, const std::string& json_text) {
  response.status = status;
  response.set_content(json_text, "application/json");
}

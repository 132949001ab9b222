/*
 * Validates, decodes, trims and splits UTF-8 text. sequence_length alone decides whether a
 * well-formed sequence starts at a position and how long it is. is_valid_utf8 steps it across a
 * string and next_code_point decodes with it. trim and split_at_white_space first validate the
 * whole string, then either decode code points or fall back to testing bytes for ASCII blanks.
 */
#include "app/text.h"

#include <cstdint>

namespace {

// Continuation bytes have the bit pattern 10xxxxxx.
bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the sequence that starts at `pos` if it is well formed, else 0.
std::size_t sequence_length(std::string_view text, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  // Bytes available from pos on. Every branch checks it before reading past the lead byte, so no
  // read goes beyond the view; pos itself must be below the size.
  const std::size_t left = text.size() - pos;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  if (b0 < 0x80) return 1;
  // Leads 0xC0 and 0xC1 are left out because they can only start overlong two-byte forms.
  if (b0 >= 0xC2 && b0 <= 0xDF) return left >= 2 && is_continuation(byte(1)) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (left < 3 || !is_continuation(byte(1)) || !is_continuation(byte(2))) return 0;
    if (b0 == 0xE0 && byte(1) < 0xA0) return 0;   // overlong
    if (b0 == 0xED && byte(1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (left < 4 || !is_continuation(byte(1)) || !is_continuation(byte(2)) ||
        !is_continuation(byte(3)))
      return 0;
    if (b0 == 0xF0 && byte(1) < 0x90) return 0;   // overlong
    if (b0 == 0xF4 && byte(1) >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  // Stray continuation bytes 0x80 to 0xBF and lead bytes 0xF5 and above end here.
  return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t length = sequence_length(text, pos);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

char32_t next_code_point(std::string_view text, std::size_t& pos) {
  const std::size_t length = sequence_length(text, pos);
  const auto b0 = static_cast<unsigned char>(text[pos]);
  // Length 1 is ASCII. Length 0 is a malformed byte, returned as its own value and stepped over by
  // one.
  if (length <= 1) {
    ++pos;
    return b0;
  }
  // Keeps the payload bits of the lead byte; for length 3, 0xFF >> 4 is 0x0F. Example: E2 82 AC
  // gives 0x2, then (0x2 << 6) | 0x02 = 0x82, then (0x82 << 6) | 0x2C = 0x20AC.
  char32_t c = b0 & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
  pos += length;
  return c;
}

std::string trim(std::string_view text) {
  // Validity is checked first because decoding invalid text would turn stray bytes such as 0x85 or
  // 0xA0 into code points that count as white space.
  if (!is_valid_utf8(text)) {
    auto ascii_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    std::size_t begin = 0, end = text.size();
    while (begin < end && ascii_space(text[begin])) ++begin;
    while (end > begin && ascii_space(text[end - 1])) --end;
    return std::string(text.substr(begin, end - begin));
  }
  std::size_t begin = 0;
  // end is the position just past the last non-blank code point; begin is set once, at the first
  // one.
  std::size_t end = 0;
  bool seen_content = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t c = next_code_point(text, pos);
    if (is_white_space(c)) continue;
    if (!seen_content) begin = start;
    seen_content = true;
    end = pos;
  }
  // Empty or all-blank text gives an empty string.
  return seen_content ? std::string(text.substr(begin, end - begin)) : std::string();
}

std::vector<std::string_view> split_at_white_space(std::string_view text) {
  const bool decode = is_valid_utf8(text);
  std::vector<std::string_view> words;
  std::size_t word_start = 0;
  bool in_word = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const auto byte = static_cast<unsigned char>(text[pos]);
    bool blank;
    // Only bytes at 0x80 and above need decoding; an ASCII byte is its own code point.
    if (decode && byte >= 0x80) {
      blank = is_white_space(next_code_point(text, pos));
    } else if (decode) {
      blank = is_white_space(byte);
      ++pos;
    } else {
      blank = byte == ' ' || (byte >= '\t' && byte <= '\r');
      ++pos;
    }
    // A word closes at the first blank after it. start is the offset of that blank's first byte,
    // so a multi-byte separator never ends up inside the word.
    if (blank && in_word) words.push_back(text.substr(word_start, start - word_start));
    if (!blank && !in_word) word_start = start;
    in_word = !blank;
  }
  // A word that runs to the end of the text has no blank to close it.
  if (in_word) words.push_back(text.substr(word_start));
  return words;
}

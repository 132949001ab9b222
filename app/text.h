#ifndef FIREWALL_PANEL_APP_TEXT_H_
#define FIREWALL_PANEL_APP_TEXT_H_

#include <string>
#include <string_view>
#include <vector>

// Small text helpers shared by every folder. All of them work on UTF-8 and never fail.

// True when `text` is well-formed UTF-8: no stray continuation bytes, no overlong forms,
// no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// True for the code points that count as white space when a field is trimmed: the ASCII
// blanks and line ends (tab, LF, VT, FF, CR, space), the separators U+001C to U+001F, and the
// Unicode spaces and line ends (U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000).
bool is_white_space(char32_t code_point);

// `text` without leading and trailing white space. Text that is not valid UTF-8 is trimmed of
// ASCII white space only.
std::string trim(std::string_view text);

// The words of `text`: the pieces between runs of white space (as is_white_space counts it),
// without empty pieces, as views into `text`. The first word starts where trim(text) starts and
// the last ends where it ends. Text that is not valid UTF-8 is split at ASCII white space only.
std::vector<std::string_view> split_at_white_space(std::string_view text);

// Decodes the code point that starts at `text[pos]` and advances `pos` past it. Assumes valid
// UTF-8; a malformed byte is returned as itself and skipped.
char32_t next_code_point(std::string_view text, std::size_t& pos);

#endif  // FIREWALL_PANEL_APP_TEXT_H_

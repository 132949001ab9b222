#ifndef FIREWALL_PANEL_OBJECTS_VALUE_LINES_H_
#define FIREWALL_PANEL_OBJECTS_VALUE_LINES_H_

#include <string>
#include <string_view>
#include <vector>

// The items of the `values` field of the address and service object forms, in the order typed.
//
// The text is cut at every comma and every line break (LF, CR, CR LF, VT, FF, U+001C, U+001D,
// U+001E, U+0085, U+2028, U+2029); each piece is trimmed of white space and empty pieces are
// dropped. Blanks and tabs inside a piece never cut it, so "10.0.0.1 10.0.0.2" stays one item
// and is refused whole. Expects valid UTF-8 (the form has checked it). Never fails.
std::vector<std::string> split_values(std::string_view values);

#endif  // FIREWALL_PANEL_OBJECTS_VALUE_LINES_H_

/*
 * Splits the values text into trimmed items, walking it one code point at a time and cutting
 * wherever ends_item reports a separator.
 */
#include "objects/value_lines.h"

#include "app/text.h"

namespace {

bool ends_item(char32_t c) {
  switch (c) {
    case U',':
    case U'\n':
    case U'\r':  // a CR LF pair gives an empty piece between the two, which is dropped
    case U'\v':
    case U'\f':
    case U'\x1C':
    case U'\x1D':
    case U'\x1E':
    case U'\x85':
    case U'\u2028':
    case U'\u2029':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::vector<std::string> split_values(std::string_view values) {
  std::vector<std::string> items;
  std::size_t item_start = 0;
  auto close_item = [&](std::size_t item_end) {
    std::string item = trim(values.substr(item_start, item_end - item_start));
    if (!item.empty()) items.push_back(std::move(item));
  };
  for (std::size_t pos = 0; pos < values.size();) {
    const std::size_t start = pos;
    // next_code_point moves pos past the code point it reads, so start..pos spans exactly its
    // bytes and the next item begins at pos.
    if (!ends_item(next_code_point(values, pos))) continue;
    close_item(start);
    item_start = pos;
  }
  close_item(values.size());
  return items;
}

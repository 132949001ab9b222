/*
 * Decides whether a state-changing request came from another site. It compares the lower-cased
 * host part of Origin with the lower-cased Host header.
 */
#include "web/same_origin.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace {

std::string lower_case(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

bool is_cross_site_change(const httplib::Request& request) {
  if (request.method == "GET" || request.method == "HEAD") return false;
  if (!request.has_header("Origin")) return false;
  const std::string origin = lower_case(request.get_header_value("Origin"));
  const std::size_t scheme_end = origin.find("://");
  // "null", an empty Origin and any Origin without "://" are cross-site.
  if (scheme_end == std::string::npos) return true;
  const std::string host = lower_case(request.get_header_value("Host"));
  // The comparison is exact after the scheme, so a port present on one side only, or a longer host
  // with the same prefix, counts as another site. A missing Host reads as empty and is cross-site.
  return host.empty() || origin.substr(scheme_end + 3) != host;
}

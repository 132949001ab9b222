/*
 * Runs a table of method, Origin and Host cases through is_cross_site_change, setting each header
 * only when the case gives one.
 */
#include "web/same_origin.h"

#include <gtest/gtest.h>

namespace {

TEST(SameOrigin, OnlyChangesNamingAnotherOriginThanTheHostAreCrossSite) {
  // Rows cover differences in letter case only, a missing Origin, safe methods, another host,
  // another or omitted port, a suffix added to the host, "null", an empty Origin and a missing
  // Host.
  const struct {
    const char* method;
    const char* origin;  // nullptr: no Origin header
    const char* host;    // nullptr: no Host header
    bool cross_site;
  } cases[] = {
      {"POST", "http://panel.example:5000", "panel.example:5000", false},
      {"POST", "https://Panel.Example", "panel.example", false},
      {"POST", nullptr, "panel.example:5000", false},
      {"GET", "http://elsewhere.example", "panel.example:5000", false},
      {"HEAD", "http://elsewhere.example", "panel.example:5000", false},
      {"POST", "http://elsewhere.example", "panel.example:5000", true},
      {"DELETE", "http://elsewhere.example", "panel.example:5000", true},
      {"POST", "http://panel.example:5001", "panel.example:5000", true},
      {"POST", "http://panel.example", "panel.example:5000", true},
      {"POST", "http://panel.example:5000.evil.example", "panel.example:5000", true},
      {"POST", "null", "panel.example:5000", true},
      {"POST", "", "panel.example:5000", true},
      {"POST", "http://panel.example:5000", nullptr, true},
  };
  // The failure message shows "(none)" for a header the case leaves unset.
  for (const auto& c : cases) {
    httplib::Request request;
    request.method = c.method;
    if (c.origin != nullptr) request.set_header("Origin", c.origin);
    if (c.host != nullptr) request.set_header("Host", c.host);
    EXPECT_EQ(c.cross_site, is_cross_site_change(request))
        << c.method << " Origin: " << (c.origin ? c.origin : "(none)") << " Host: " << (c.host ? c.host : "(none)");
  }
}

}  // namespace

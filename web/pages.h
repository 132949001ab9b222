#ifndef FIREWALL_PANEL_WEB_PAGES_H_
#define FIREWALL_PANEL_WEB_PAGES_H_

#include <map>
#include <string>

#include <httplib.h>
#include <kainjow/mustache.hpp>

#include "app/outcome.h"

// The page templates, which travel with the program in the "templates" folder beside it.
//
// They are read and parsed once, when the panel starts (parsing the main page takes far
// longer than rendering it). Values are HTML-escaped mustache values; every page also gets
// `csp_nonce`, the nonce its inline script and style must carry under the page's content
// policy. A template that could not be read or parsed makes each render of it throw
// std::runtime_error, which the HTTP layer answers with its generic server error.
// Immutable after construction; safe to use from many threads at once.

using PageValues = std::map<std::string, std::string>;

inline constexpr const char* LOGIN_PAGE = "login.html";
inline constexpr const char* MAIN_PAGE = "index.html";

class PageTemplates {
 public:
  // Loads LOGIN_PAGE and MAIN_PAGE from `directory`.
  explicit PageTemplates(const std::string& directory);
  PageTemplates(const PageTemplates&) = delete;
  PageTemplates& operator=(const PageTemplates&) = delete;

  std::string render(const std::string& name, const PageValues& values) const;

  // Answers with the rendered page and the page content policy for a fresh nonce.
  void send_page(httplib::Response& response, int status, const std::string& name, PageValues values) const;

 private:
  std::map<std::string, Outcome<kainjow::mustache::mustache>> templates_;
};

#endif  // FIREWALL_PANEL_WEB_PAGES_H_

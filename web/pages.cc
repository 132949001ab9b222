/*
 * Reads and parses each template once, when PageTemplates is built. Each template is stored as an
 * Outcome, so a missing or broken file does not stop start-up and instead throws when that page is
 * rendered. render works on a copy of the parsed template with the given values. send_page adds a
 * fresh nonce, renders, and sets the HTML content type and the page content policy.
 */
#include "web/pages.h"

#include <stdexcept>

#include "app/files.h"
#include "web/security_headers.h"

namespace {

Outcome<kainjow::mustache::mustache> load_template(const std::string& path) {
  auto text = read_whole_file(path);
  if (!text.ok()) return text.failure();
  kainjow::mustache::mustache page(text.value());
  // A parse error becomes a decoding failure whose description starts with the path.
  if (!page.is_valid()) return Failure{FailureKind::decoding, path + ": " + page.error_message()};
  return page;
}

}  // namespace

PageTemplates::PageTemplates(const std::string& directory) {
  // Failed loads are stored as well, so render can throw with the stored failure's description
  // rather than "no page template".
  for (const std::string name : {LOGIN_PAGE, MAIN_PAGE})
    templates_.emplace(name, load_template(directory + "/" + name));
}

std::string PageTemplates::render(const std::string& name, const PageValues& values) const {
  const auto found = templates_.find(name);
  if (found == templates_.end()) throw std::runtime_error("no page template " + name);
  if (!found->second.ok()) throw std::runtime_error(found->second.failure().description);
  kainjow::mustache::data data;
  for (const auto& [key, value] : values) data.set(key, value);
  // Rendering is not a const operation of the library, so every render works on its own
  // copy; the copy costs a fraction of what parsing does.
  kainjow::mustache::mustache page = found->second.value();
  return page.render(data);
}

void PageTemplates::send_page(httplib::Response& response, int status, const std::string& name,
                              PageValues values) const {
  const std::string nonce = make_csp_nonce();
  // This overwrites any csp_nonce the caller passed, so the page and its policy always use the
  // same value.
  values["csp_nonce"] = nonce;
  response.status = status;
  response.set_content(render(name, values), "text/html; charset=utf-8");
  // The policy is set after the content, replacing whatever policy header the response already
  // held.
  set_page_content_policy(response, nonce);
}

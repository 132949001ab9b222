#include "web/pages.h"

#include <stdexcept>

#include <kainjow/mustache.hpp>

#include "app/files.h"
#include "web/security_headers.h"

std::string render_page(const std::string& template_name, const PageValues& values) {
  const std::string path = program_directory() + "/templates/" + template_name;
  auto text = read_whole_file(path);
  if (!text.ok()) throw std::runtime_error(text.failure().description);
  kainjow::mustache::mustache page(text.value());
  if (!page.is_valid()) throw std::runtime_error(path + ": " + page.error_message());
  kainjow::mustache::data data;
  for (const auto& [name, value] : values) data.set(name, value);
  return page.render(data);
}

void send_page(httplib::Response& response, int status, const std::string& template_name, PageValues values) {
  const std::string nonce = make_csp_nonce();
  values["csp_nonce"] = nonce;
  response.status = status;
  response.set_content(render_page(template_name, values), "text/html; charset=utf-8");
  set_page_content_policy(response, nonce);
}

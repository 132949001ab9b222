// Feeds arbitrary bytes to the field validators: none may crash, valid_chain_name must answer as
// valid_name does, and for a plain address (no prefix, no zone index) valid_ip_or_cidr must agree
// with the C library's inet_pton, an independent parser of the same address forms.

#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "rules/validators.h"

namespace {

bool inet_pton_accepts(const std::string& text) {
  unsigned char address[16];
  return ::inet_pton(AF_INET, text.c_str(), address) == 1 || ::inet_pton(AF_INET6, text.c_str(), address) == 1;
}

bool is_plain_address(std::string_view text) {
  return !text.empty() && text.find_first_of(std::string_view("/%\0", 3)) == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (valid_chain_name(text) != valid_name(text)) std::abort();
  valid_port(text);
  const bool valid_address = valid_ip_or_cidr(text);
  if (is_plain_address(text) && valid_address != inet_pton_accepts(text)) std::abort();
  return 0;
}

#include "app/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/text.h"

namespace {

std::string system_error(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

bool path_exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

Outcome<std::string> read_whole_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Failure{FailureKind::io, system_error("Cannot open", path)};
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Failure failure{FailureKind::io, system_error("Cannot read", path)};
      ::close(fd);
      return failure;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

Outcome<nlohmann::ordered_json> parse_json_object(const std::string& text, const std::string& name) {
  if (text.starts_with("\xEF\xBB\xBF"))
    return Failure{FailureKind::decoding, name + " is not valid JSON: it begins with a byte-order mark"};
  if (!is_valid_utf8(text)) return Failure{FailureKind::decoding, name + " is not valid UTF-8 text"};
  nlohmann::ordered_json document;
  try {
    document = nlohmann::ordered_json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return Failure{FailureKind::decoding, name + " is not valid JSON: " + e.what()};
  }
  if (!document.is_object()) return Failure{FailureKind::io, name + " does not hold a JSON object"};
  return document;
}

std::string dump_file_layout(const nlohmann::ordered_json& document) {
  return document.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
}

std::string program_directory() {
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return ".";
  const std::string path(buffer, static_cast<std::size_t>(n));
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

#include "app/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "app/text.h"

namespace {

std::string system_error(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// Builds an ordered_json document from the parser's events in linear time. The library's own
// builder looks every member name up in its object's list before adding it, so a section of n
// objects costs n² comparisons: a store of 10,000 objects took 0.4 s to parse. Here a large
// object gets an index of its names. As with the library's builder, a member named twice keeps
// its first place and its later value.
class OrderedDocumentBuilder final : public nlohmann::json_sax<nlohmann::ordered_json> {
 public:
  bool null() override { return add(nullptr); }
  bool boolean(bool value) override { return add(value); }
  bool number_integer(number_integer_t value) override { return add(value); }
  bool number_unsigned(number_unsigned_t value) override { return add(value); }
  bool number_float(number_float_t value, const string_t&) override { return add(value); }
  bool string(string_t& value) override { return add(std::move(value)); }
  bool binary(binary_t& value) override { return add(nlohmann::ordered_json::binary(std::move(value))); }
  bool start_object(std::size_t) override { return open(nlohmann::ordered_json::object()); }
  bool key(string_t& name) override {
    open_.back().key = std::move(name);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(nlohmann::ordered_json::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error_ = e.what();
    return false;
  }

  const std::string& error() const { return error_; }
  nlohmann::ordered_json take_document() { return std::move(document_); }

 private:
  using Members = nlohmann::ordered_json::object_t;
  static constexpr std::size_t INDEXED_SIZE = 16;  // below this a scan is cheaper than an index

  struct Container {
    nlohmann::ordered_json* value;
    std::string key;                                      // of the member being read, for objects
    std::unordered_map<std::string, std::size_t> places;  // name -> index, once the object is large
  };

  // The index of the member named `name`, or members.size() when there is none.
  static std::size_t find_member(Container& object, const Members& members, const std::string& name) {
    if (members.size() < INDEXED_SIZE) {
      for (std::size_t i = 0; i < members.size(); ++i) {
        if ((members.begin() + static_cast<std::ptrdiff_t>(i))->first == name) return i;
      }
      return members.size();
    }
    if (object.places.empty()) {
      for (std::size_t i = 0; i < members.size(); ++i)
        object.places.emplace((members.begin() + static_cast<std::ptrdiff_t>(i))->first, i);
    }
    const auto found = object.places.find(name);
    return found == object.places.end() ? members.size() : found->second;
  }

  nlohmann::ordered_json* place(nlohmann::ordered_json value) {
    if (open_.empty()) {
      document_ = std::move(value);
      return &document_;
    }
    Container& parent = open_.back();
    if (parent.value->is_array()) {
      auto& elements = parent.value->get_ref<nlohmann::ordered_json::array_t&>();
      elements.push_back(std::move(value));
      return &elements.back();
    }
    auto& members = parent.value->get_ref<Members&>();
    const std::size_t found = find_member(parent, members, parent.key);
    if (found < members.size()) {
      nlohmann::ordered_json& earlier = (members.begin() + static_cast<std::ptrdiff_t>(found))->second;
      earlier = std::move(value);
      return &earlier;
    }
    if (!parent.places.empty()) parent.places.emplace(parent.key, members.size());
    members.emplace_back(std::move(parent.key), std::move(value));
    return &members.back().second;
  }

  bool add(nlohmann::ordered_json value) {
    place(std::move(value));
    return true;
  }
  bool open(nlohmann::ordered_json empty) {
    open_.push_back(Container{place(std::move(empty)), {}, {}});
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  nlohmann::ordered_json document_;
  std::vector<Container> open_;
  std::string error_;
};

// A byte-order mark is refused before parsing, since the parser would pass over it. The text
// is not scanned for UTF-8 beforehand: the parser refuses malformed UTF-8 itself, so the scan
// only runs after a failure, to name its cause.
MaybeFailure refuse_byte_order_mark(const std::string& text, const std::string& name) {
  if (!text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  return Failure{FailureKind::decoding, name + " is not valid JSON: it begins with a byte-order mark"};
}

Failure not_json(const std::string& text, const std::string& name, const std::string& parser_error) {
  if (!is_valid_utf8(text)) return Failure{FailureKind::decoding, name + " is not valid UTF-8 text"};
  return Failure{FailureKind::decoding, name + " is not valid JSON: " + parser_error};
}

Failure not_an_object(const std::string& name) {
  return Failure{FailureKind::io, name + " does not hold a JSON object"};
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
  if (auto failure = refuse_byte_order_mark(text, name)) return *failure;
  OrderedDocumentBuilder builder;
  if (!nlohmann::ordered_json::sax_parse(text, &builder)) return not_json(text, name, builder.error());
  nlohmann::ordered_json document = builder.take_document();
  if (!document.is_object()) return not_an_object(name);
  return document;
}

Outcome<nlohmann::json> parse_json_object_sorted(const std::string& text, const std::string& name) {
  if (auto failure = refuse_byte_order_mark(text, name)) return *failure;
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return not_json(text, name, e.what());
  }
  if (!document.is_object()) return not_an_object(name);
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

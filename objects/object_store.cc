/*
 * Keeps the object store in one JSON file. Reads go through read_document, which adds any missing
 * sections. Every change funnels through replace_file, which writes a temporary file, flushes it,
 * renames it over the store and flushes the directory. cycle_mutex_ serializes creation, saving
 * and change cycles. load_objects and load_objects_sorted read without the lock and rely on the
 * rename to see either the old file or the new one. The helpers named with a "locked" suffix
 * assume the caller already holds the mutex.
 */
#include "objects/object_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "app/files.h"
#include "objects/default_objects.h"

using nlohmann::ordered_json;

namespace {

// Missing sections are appended in this order. A file holding only service_objects gains
// source_objects and then chain_objects.
constexpr const char* SECTIONS[] = {"source_objects", "service_objects", "chain_objects"};

// errno is read when the Failure is built, so this must be called before close or unlink can
// change errno. That is why the lambda below builds the failure first.
Failure save_failure(const std::string& path, const char* what) {
  return Failure{FailureKind::io, std::string("Cannot save ") + path + ": " + what + ": " + std::strerror(errno)};
}

// Examples: "objects.json" gives ".", "/objects.json" gives "/", and "/etc/panel/objects.json"
// gives "/etc/panel".
std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The loop retries after EINTR and continues after short writes until every byte is written. Any
// other error gives false.
bool write_all(int fd, const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

// Writes `text` to a temporary file beside `path`, flushes it and renames it over `path`.
MaybeFailure replace_file(const std::string& path, const std::string& text) {
  // A new file gets 0644. An existing file keeps its permission bits, including the setuid, setgid
  // and sticky bits, through the mask 07777.
  mode_t mode = 0644;
  struct stat existing;
  if (::stat(path.c_str(), &existing) == 0) mode = existing.st_mode & 07777;

  std::string temporary = path + ".tmp-XXXXXX";
  std::vector<char> name(temporary.begin(), temporary.end());
  name.push_back('\0');
  // mkostemp rewrites the XXXXXX in the buffer, so the name is copied into a mutable vector and
  // read back afterwards.
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return save_failure(path, "cannot create a temporary file");
  temporary = name.data();

  auto fail = [&](const char* what) {
    Failure failure = save_failure(path, what);
    ::close(fd);
    ::unlink(temporary.c_str());
    return failure;
  };
  if (!write_all(fd, text)) return fail("write failed");
  // mkostemp creates the file with mode 0600, so the intended mode is set explicitly before the
  // rename.
  if (::fchmod(fd, mode) != 0) return fail("cannot set the file mode");
  // The data is flushed before the rename so that a crash cannot leave the store name pointing at
  // unwritten content.
  if (::fsync(fd) != 0) return fail("flush to disk failed");
  // This is handled separately from fail because the descriptor is already released and must not
  // be closed a second time.
  if (::close(fd) != 0) {
    Failure failure = save_failure(path, "write failed");
    ::unlink(temporary.c_str());
    return failure;
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    Failure failure = save_failure(path, "cannot replace the file");
    ::unlink(temporary.c_str());
    return failure;
  }
  // Make the rename itself durable; a failure here leaves a complete file either way.
  const int dir = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return std::nullopt;
}

}  // namespace

ObjectStore::ObjectStore(std::string path) : path_(std::move(path)) {}

// Checking first without the lock keeps the usual case, where the file exists, from locking.
// ensure_locked checks again under the lock, so two threads cannot both create the file.
MaybeFailure ObjectStore::ensure_objects_file() {
  if (path_exists(path_)) return std::nullopt;
  std::lock_guard<std::mutex> lock(cycle_mutex_);
  return ensure_locked();
}

MaybeFailure ObjectStore::ensure_locked() {
  if (path_exists(path_)) return std::nullopt;
  return replace_file(path_, dump_file_layout(DEFAULT_OBJECTS()));
}

Outcome<ordered_json> ObjectStore::load_objects() {
  if (auto failure = ensure_objects_file()) return *failure;
  return read_document();
}

Outcome<nlohmann::json> ObjectStore::load_objects_sorted() {
  auto text = read_whole_file(path_);
  // Recovery happens only when the path has vanished. Any other read error is returned unchanged.
  if (!text.ok() && !path_exists(path_)) {  // removed while running: written again first
    if (auto failure = ensure_objects_file()) return *failure;
    text = read_whole_file(path_);
  }
  if (!text.ok()) return text.failure();
  auto document = parse_json_object_sorted(text.value(), path_);
  if (!document.ok()) return document.failure();
  for (const char* section : SECTIONS) {
    if (!document.value().contains(section)) document.value()[section] = nlohmann::json::object();
  }
  return document;
}

// This must run with cycle_mutex_ held. Calling the public ensure_objects_file here would
// deadlock, because std::mutex is not recursive.
Outcome<ordered_json> ObjectStore::load_locked() {
  if (auto failure = ensure_locked()) return *failure;
  return read_document();
}

Outcome<ordered_json> ObjectStore::read_document() const {
  auto text = read_whole_file(path_);
  if (!text.ok()) return text.failure();
  auto document = parse_json_object(text.value(), path_);
  if (!document.ok()) return document.failure();
  for (const char* section : SECTIONS) {
    if (!document.value().contains(section)) document.value()[section] = ordered_json::object();
  }
  return document;
}

MaybeFailure ObjectStore::save_objects(const ordered_json& document) {
  std::lock_guard<std::mutex> lock(cycle_mutex_);
  return replace_file(path_, dump_file_layout(document));
}

MaybeFailure ObjectStore::change_objects(const std::function<bool(ordered_json& document)>& change) {
  std::lock_guard<std::mutex> lock(cycle_mutex_);
  auto document = load_locked();
  if (!document.ok()) return document.failure();
  // A declined change is not a failure. It returns no failure and leaves the file untouched.
  if (!change(document.value())) return std::nullopt;
  return replace_file(path_, dump_file_layout(document.value()));
}

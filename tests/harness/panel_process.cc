/*
 * Runs the panel binary as a child process for end-to-end tests and talks to it over HTTP.
 * PanelProcess makes a temporary working directory and writes the requested files into it. start()
 * builds argv and an environment, optionally preloading libpam_wrapper with a generated PAM
 * service and password file. It then spawns the program with standard output and error appended to
 * files in that directory, and polls until the port answers. running(), wait_for_exit() and stop()
 * reap the child with waitpid and reset pid_ to -1 once it is gone, which every later call checks
 * first. HttpSession wraps an httplib client with a cookie map that each request sends and each
 * answer updates.
 */
#include "tests/harness/panel_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "firewall/command_runner.h"

// Declared so build_environment can walk the whole environment of the test process and copy it
// into the child.
extern char** environ;

namespace {

constexpr const char* PAM_WRAPPER_LIBRARY = "/usr/lib/x86_64-linux-gnu/libpam_wrapper.so";
constexpr const char* PAM_MATRIX_MODULE = "/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so";

// Any answer counts as ready, whatever its status: the result converts to true once a response
// arrived, so a 404 for /__ready still means the port listens. The connection timeout of 0 s plus
// 200000 µs keeps each probe to 200 ms.
bool port_accepts(int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(0, 200000);
  return static_cast<bool>(client.Get("/__ready"));
}

// Text before the first '='; for "PATH=/bin" it gives "PATH".
std::string variable_name(const std::string& entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

// mkdtemp replaces the six X's in place, so the template must be a writable array. On failure the
// test is marked failed but goes on with /tmp as its directory.
std::string make_temporary_directory() {
  char name[] = "/tmp/firewall-panel-test-XXXXXX";
  if (::mkdtemp(name) == nullptr) {
    ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    return "/tmp";
  }
  return name;
}

// pam.d is made before the files are written so options_.files can hold names such as
// "pam.d/login", since write_file creates no directories. Files are written in the map's name
// order.
PanelProcess::PanelProcess(PanelOptions options)
    : options_(std::move(options)), directory_(make_temporary_directory()) {
  ::mkdir(pam_directory().c_str(), 0755);
  for (const auto& [name, content] : options_.files) write_file(name, content);
}

// A child still known (pid_ > 0) is stopped before the working directory and everything in it is
// removed.
PanelProcess::~PanelProcess() {
  if (pid_ > 0) stop();
  std::system(("rm -rf '" + directory_ + "'").c_str());
}

// Replaces any earlier content; the name is relative to the working directory, and when its parent
// directory is missing the stream fails to open and nothing is written.
void PanelProcess::write_file(const std::string& name, const std::string& content) const {
  std::ofstream file(path(name), std::ios::binary | std::ios::trunc);
  file << content;
}

// A file that cannot be opened gives an empty string rather than an error.
std::string PanelProcess::read_file(const std::string& name) const {
  std::ifstream file(path(name), std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

// start() opens this file in append mode, so it holds the output of every start in the same
// directory.
std::string PanelProcess::standard_error() const { return read_file("panel.stderr"); }

// Starts from a copy of the test's environment, then applies in order the pam_wrapper variables,
// the PATH prefix, ASAN_OPTIONS, options_.environment and finally the removals, so a test can
// override or unset any earlier value. The std::map keeps one entry per name and yields them
// sorted.
std::vector<std::string> PanelProcess::build_environment() const {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // Split at the first '=', so a value that itself contains '=' stays whole.
    variables[variable_name(text)] = text.substr(text.find('=') + 1);
  }
  if (options_.pam_wrapper) {
    variables["LD_PRELOAD"] = PAM_WRAPPER_LIBRARY;
    variables["PAM_WRAPPER"] = "1";
    variables["PAM_WRAPPER_SERVICE_DIR"] = pam_directory();
    // pam_wrapper loads libpam with RTLD_DEEPBIND, which the sanitizer runtimes refuse; this
    // release reads its switch to turn that off under uid_wrapper's name.
    variables["UID_WRAPPER_DISABLE_DEEPBIND"] = "1";
  }
  // With prefix "/tmp/x/bin" and PATH "/usr/bin" the child gets "/tmp/x/bin:/usr/bin", so fake
  // tools there are found before the real ones.
  if (!options_.path_prefix.empty())
    variables["PATH"] = options_.path_prefix + ":" + variables["PATH"];
  // Sanitizer runtimes must not be preloaded behind libpam_wrapper; let ASan accept that.
  variables["ASAN_OPTIONS"] = "verify_asan_link_order=0:detect_leaks=0";
  for (const auto& [name, value] : options_.environment) variables[name] = value;
  for (const std::string& name : options_.unset_environment) variables.erase(name);
  std::vector<std::string> entries;
  for (const auto& [name, value] : variables) entries.push_back(name + "=" + value);
  return entries;
}

// The PAM defaults are written only when no service file or password file exists yet, so a test
// can put its own in place before calling start().
bool PanelProcess::start() {
  if (options_.pam_wrapper) {
    // Default PAM service "login": one account, checked by pam_matrix.
    const std::string service_file = pam_directory() + "/login";
    if (::access(service_file.c_str(), F_OK) != 0) {
      // The same pam_matrix line, pointed at the passdb file, is used for both the auth and the
      // account stack.
      const std::string module = std::string(PAM_MATRIX_MODULE) + " passdb=" + pam_passdb();
      write_file("pam.d/login", "auth required " + module + "\naccount required " + module + "\n");
    }
    if (::access(pam_passdb().c_str(), F_OK) != 0)
      write_file("passdb", std::string(TEST_USER) + ":" + TEST_PASSWORD + ":login\n");
  }

  // argv and envp point into the strings held by command and environment, so those vectors must
  // outlive posix_spawnp; each list ends with the nullptr the exec interface requires.
  std::vector<std::string> command = options_.command_prefix;
  command.push_back(FIREWALL_PANEL_BINARY);
  std::vector<char*> argv;
  for (std::string& element : command) argv.push_back(element.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = build_environment();
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  // The file actions run in the child in order: the change of directory comes first, so the
  // relative panel.stdout and panel.stderr opened afterwards land in the working directory;
  // standard input reads /dev/null.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, directory_.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "panel.stdout", O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "panel.stderr", O_WRONLY | O_CREAT | O_APPEND, 0644);
  // posix_spawnp searches PATH when argv[0] has no slash, which lets command_prefix begin with a
  // plain tool name; it reports failure through its return value, not errno.
  const int error = ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(error);
    pid_ = -1;
    return false;
  }
  // Polls every 20 ms for up to 15 s. A child that exits meanwhile is reaped by running() and ends
  // the wait with false at once; on a timeout the child is left running for stop() or the
  // destructor.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!running()) return false;
    if (port_accepts(options_.port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Reaps without blocking: waitpid returns pid_ only once the child has ended, and pid_ then
// becomes -1; any other result counts as still running.
bool PanelProcess::running() {
  if (pid_ <= 0) return false;
  int status;
  const pid_t done = ::waitpid(pid_, &status, WNOHANG);
  if (done == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

// Polls every 10 ms. A normal exit gives its code, a death by signal gives 128 plus the signal
// number, e.g. 137 for SIGKILL (9). On timeout pid_ stays set, so the caller can still signal the
// child.
int PanelProcess::wait_for_exit(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// SIGTERM gets up to 5 s; only a child still there after that is sent SIGKILL and given another 5
// s.
int PanelProcess::stop() {
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  int status = wait_for_exit(std::chrono::milliseconds(5000));
  if (status == -1 && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    status = wait_for_exit(std::chrono::milliseconds(5000));
  }
  return status;
}

// Keeps the unreserved characters and writes every other byte as '%' plus two upper-case hex
// digits, high nibble first: a blank (0x20) becomes %20, byte 0xC3 becomes %C3. Taking bytes as
// unsigned char keeps values above 0x7F valid for isalnum and the shifts.
std::string url_encode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

// Each request waits up to 30 s for its answer before the result reports an error.
HttpSession::HttpSession(int port) : client_(std::make_unique<httplib::Client>("127.0.0.1", port)) {
  client_->set_read_timeout(30, 0);
}

// Joins the jar as "a=1; b=2" in name order into one Cookie header; with an empty jar the caller's
// headers pass unchanged.
httplib::Headers HttpSession::with_cookies(const httplib::Headers& headers) const {
  httplib::Headers all = headers;
  std::string cookie;
  for (const auto& [name, value] : cookies_) {
    if (!cookie.empty()) cookie += "; ";
    cookie += name + "=" + value;
  }
  if (!cookie.empty()) all.emplace("Cookie", cookie);
  return all;
}

// Only the name=value part before the first ';' is kept. A cookie is removed when its value is
// empty or the header contains Max-Age=0, max-age=0 or 1970 anywhere; otherwise it is stored or
// replaced. "sid=abc; Path=/" stores sid -> abc, and "sid=; Max-Age=0" removes sid. A failed
// request changes nothing.
void HttpSession::keep_cookies(const httplib::Result& result) {
  if (!result) return;
  const auto range = result->headers.equal_range("Set-Cookie");
  for (auto it = range.first; it != range.second; ++it) {
    const std::string& header = it->second;
    const std::string pair = header.substr(0, header.find(';'));
    const std::size_t equals = pair.find('=');
    if (equals == std::string::npos) continue;
    const std::string name = pair.substr(0, equals);
    const std::string value = pair.substr(equals + 1);
    const bool expired = header.find("Max-Age=0") != std::string::npos ||
                         header.find("max-age=0") != std::string::npos ||
                         header.find("1970") != std::string::npos;
    if (value.empty() || expired) {
      cookies_.erase(name);
    } else {
      cookies_[name] = value;
    }
  }
}

// Every request method sends the jar and then updates it from the answer, so the cookie set at
// sign-in is carried on later calls.
httplib::Result HttpSession::get(const std::string& path, const httplib::Headers& headers) {
  auto result = client_->Get(path, with_cookies(headers));
  keep_cookies(result);
  return result;
}

httplib::Result HttpSession::post(const std::string& path, const std::string& body, const std::string& content_type,
                                  const httplib::Headers& headers) {
  auto result = client_->Post(path, with_cookies(headers), body, content_type);
  keep_cookies(result);
  return result;
}

// Fields keep their order and both names and values are percent-encoded: {{"a","x y"},{"b","1"}}
// becomes a=x%20y&b=1.
httplib::Result HttpSession::post_form(const std::string& path,
                                       const std::vector<std::pair<std::string, std::string>>& fields,
                                       const httplib::Headers& headers) {
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body.push_back('&');
    body += url_encode(name) + "=" + url_encode(value);
  }
  return post(path, body, "application/x-www-form-urlencoded", headers);
}

// For methods without a helper of their own; no body is sent.
httplib::Result HttpSession::send(const std::string& method, const std::string& path, const httplib::Headers& headers) {
  httplib::Request request;
  request.method = method;
  request.path = path;
  request.headers = with_cookies(headers);
  auto result = client_->send(request);
  keep_cookies(result);
  return result;
}

// Success means a 302 whose Location ends in "/"; any other status or location gives false. The
// cookies from the answer are already in the jar by then.
bool HttpSession::sign_in(const std::string& user, const std::string& password) {
  auto result = post_form("/login", {{"username", user}, {"password", password}});
  return result && result->status == 302 && result->get_header_value("Location").ends_with("/");
}

// A failing mkdir, as for an existing directory, is ignored. The temporary stream is closed at the
// end of its statement, so the script is complete before chmod makes it executable.
void write_fake_tool(const std::string& directory, const std::string& name, const std::string& script) {
  ::mkdir(directory.c_str(), 0755);
  const std::string file = directory + "/" + name;
  std::ofstream(file, std::ios::trunc) << script;
  ::chmod(file.c_str(), 0755);
}

// A command that cannot run at all fails the test and gives ""; one that runs but exits non-zero
// records a failure with its standard error yet still returns its standard output.
std::string run_tool(const std::vector<std::string>& command) {
  auto result = run_cmd(command);
  if (!result.ok()) {
    ADD_FAILURE() << result.failure().description;
    return "";
  }
  EXPECT_EQ(0, result.value().exit_status) << command_text(command) << ": " << result.value().standard_error;
  return result.value().standard_output;
}

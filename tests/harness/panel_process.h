#ifndef FIREWALL_PANEL_TESTS_HARNESS_PANEL_PROCESS_H_
#define FIREWALL_PANEL_TESTS_HARNESS_PANEL_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <httplib.h>

// Starts the real firewall-panel binary in a fresh temporary working directory and stops it.
//
// Each end-to-end test runs in a network namespace of its own (see e2e_main.cc), so the panel
// listens on its default port 5000 unless the test writes another config.json. By default
// the panel runs under libpam_wrapper with a PAM service "login" that knows one account,
// TEST_USER with TEST_PASSWORD (pam_matrix), so sign-in goes through the real libpam.

inline constexpr const char* TEST_USER = "admin";
inline constexpr const char* TEST_PASSWORD = "s3cret pass";

struct PanelOptions {
  // Files written into the working directory before the start (name -> content), such as
  // "config.json" or "objects.json".
  std::map<std::string, std::string> files;
  // Environment variables set for the panel (on top of the test's own environment).
  std::map<std::string, std::string> environment;
  // Environment variables removed for the panel.
  std::vector<std::string> unset_environment;
  // A directory put first on the panel's PATH (fake tools for fault injection).
  std::string path_prefix;
  // Run under libpam_wrapper with the test PAM service. PAM service files can be added to
  // pam_directory() before start().
  bool pam_wrapper = true;
  // Put in front of the program, e.g. {"setpriv", "--reuid=65534", ...}.
  std::vector<std::string> command_prefix;
  // The port the test expects the panel on (must match config.json when one is written).
  int port = 5000;
};

class PanelProcess {
 public:
  explicit PanelProcess(PanelOptions options = {});
  ~PanelProcess();
  PanelProcess(const PanelProcess&) = delete;
  PanelProcess& operator=(const PanelProcess&) = delete;

  // Starts the program and waits until it accepts connections. False when it exits first or
  // does not listen within 15 seconds (see standard_error()).
  bool start();
  // Waits for the program to end by itself; its exit status, or -1 after `timeout`.
  int wait_for_exit(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
  // Stops the program (SIGTERM, then SIGKILL) and gives its exit status.
  int stop();
  bool running();

  pid_t pid() const { return pid_; }
  int port() const { return options_.port; }
  const std::string& directory() const { return directory_; }
  // Path of a file in the working directory.
  std::string path(const std::string& name) const { return directory_ + "/" + name; }
  std::string read_file(const std::string& name) const;
  void write_file(const std::string& name, const std::string& content) const;
  // The directory of PAM service files used with pam_wrapper, and the pam_matrix password file.
  std::string pam_directory() const { return directory_ + "/pam.d"; }
  std::string pam_passdb() const { return directory_ + "/passdb"; }
  // What the program wrote to standard error so far.
  std::string standard_error() const;

 private:
  std::vector<std::string> build_environment() const;

  PanelOptions options_;
  std::string directory_;
  pid_t pid_ = -1;
};

// An HTTP client with a cookie jar, talking to one panel on 127.0.0.1.
class HttpSession {
 public:
  explicit HttpSession(int port = 5000);

  httplib::Result get(const std::string& path, const httplib::Headers& headers = {});
  // POST of an application/x-www-form-urlencoded body built from the fields, in order.
  httplib::Result post_form(const std::string& path,
                            const std::vector<std::pair<std::string, std::string>>& fields,
                            const httplib::Headers& headers = {});
  // POST of a raw body with the given content type.
  httplib::Result post(const std::string& path, const std::string& body, const std::string& content_type,
                       const httplib::Headers& headers = {});
  httplib::Result send(const std::string& method, const std::string& path, const httplib::Headers& headers = {});

  // Signs in with TEST_USER and TEST_PASSWORD; true on the redirect that a successful sign-in gives.
  bool sign_in(const std::string& user = TEST_USER, const std::string& password = TEST_PASSWORD);

  std::map<std::string, std::string>& cookies() { return cookies_; }

 private:
  httplib::Headers with_cookies(const httplib::Headers& headers) const;
  void keep_cookies(const httplib::Result& result);

  std::unique_ptr<httplib::Client> client_;
  std::map<std::string, std::string> cookies_;
};

// Percent-encodes a form value (blanks as %20).
std::string url_encode(const std::string& text);

// Writes an executable shell script `name` into `directory` (created if needed).
void write_fake_tool(const std::string& directory, const std::string& name, const std::string& script);

// Runs a command in the test's own network namespace (e.g. iptables -S to check what the panel
// did) and gives its standard output; fails the test when it cannot run.
std::string run_tool(const std::vector<std::string>& command);

// A new empty temporary directory.
std::string make_temporary_directory();

#endif  // FIREWALL_PANEL_TESTS_HARNESS_PANEL_PROCESS_H_

#include "web/pam_check.h"

#include <security/pam_appl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

// Answers PAM's prompts for one attempt: only the first message of a call, when it is an
// echo-off prompt, gets the password; every other message gets a null text. PAM frees the
// responses, so they come from the C allocator.
int answer_with_password(int count, const struct pam_message** messages, struct pam_response** responses,
                         void* attempt_password) {
  if (count <= 0) {
    *responses = nullptr;
    return PAM_SUCCESS;
  }
  auto* answers = static_cast<struct pam_response*>(std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
  if (answers == nullptr) return PAM_BUF_ERR;
  *responses = answers;
  const auto* password = static_cast<const std::string*>(attempt_password);
  for (int i = 0; i < count; ++i) {
    if (messages[i]->msg_style != PAM_PROMPT_ECHO_OFF || i != 0) continue;
    auto* copy = static_cast<char*>(std::calloc(password->size() + 1, 1));
    if (copy == nullptr) {
      std::free(answers);
      *responses = nullptr;
      return PAM_BUF_ERR;
    }
    std::memcpy(copy, password->data(), password->size());
    answers[i].resp = copy;
    answers[i].resp_retcode = 0;
  }
  return PAM_SUCCESS;
}

// DISPLAY when set, else the terminal of standard input, else nothing.
std::string terminal_item() {
  const char* display = std::getenv("DISPLAY");
  if (display != nullptr && *display != '\0') return display;
  char device[PATH_MAX];
  if (::isatty(0) && ::ttyname_r(0, device, sizeof device) == 0) return device;
  return "";
}

bool holds_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

}  // namespace

PamAnswer check_password_with_pam(const std::string& username, const std::string& password,
                                  const std::string& service) {
  if (holds_nul(username) || holds_nul(password) || holds_nul(service))
    throw std::invalid_argument("sign-in input holds a NUL byte");

  const struct pam_conv conversation = {answer_with_password, const_cast<std::string*>(&password)};
  pam_handle_t* handle = nullptr;
  if (pam_start(service.c_str(), username.c_str(), &conversation, &handle) != PAM_SUCCESS) return PamAnswer::refused;

  const std::string terminal = terminal_item();
  if (!terminal.empty()) {
    pam_set_item(handle, PAM_TTY, terminal.c_str());
    pam_set_item(handle, PAM_XDISPLAY, terminal.c_str());
  }
  int status = pam_authenticate(handle, 0);
  if (status == PAM_SUCCESS) status = pam_acct_mgmt(handle, 0);
  if (status == PAM_SUCCESS) status = pam_setcred(handle, PAM_REINITIALIZE_CRED);
  pam_end(handle, status);
  return status == PAM_SUCCESS ? PamAnswer::signed_in : PamAnswer::refused;
}

#ifndef FIREWALL_PANEL_WEB_PAM_CHECK_H_
#define FIREWALL_PANEL_WEB_PAM_CHECK_H_

#include <string>

// Checks a user name and password against Linux-PAM under one service.
//
// Every call owns a fresh PAM handle from pam_start to pam_end, so calls from many threads at
// once are safe. The answer is signed_in only when pam_authenticate, pam_acct_mgmt and
// pam_setcred(PAM_REINITIALIZE_CRED) all succeed; any other PAM status (pam_start's included)
// is refused. A user name, password or service name holding a NUL byte throws
// std::invalid_argument before PAM is called: PAM cannot see such a text as it was sent.
// The password is handed to PAM only through the conversation function and is neither
// kept nor logged.
enum class PamAnswer { signed_in, refused };

PamAnswer check_password_with_pam(const std::string& username, const std::string& password,
                                  const std::string& service);

#endif  // FIREWALL_PANEL_WEB_PAM_CHECK_H_

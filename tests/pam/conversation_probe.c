/* A PAM module for the sign-in tests: it records every call the panel's PAM check leads to,
 * the terminal items it finds and the answers its prompts get, in the file named by its
 * "log=" argument, and then agrees.
 *
 * Authentication asks, in one conversation call, two echo-off prompts and one echo-on prompt,
 * then, in a second call, one echo-off prompt. */

#include <security/pam_appl.h>
#include <security/pam_modules.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static FILE* open_log(int argc, const char** argv) {
  for (int i = 0; i < argc; ++i) {
    if (strncmp(argv[i], "log=", 4) == 0) return fopen(argv[i] + 4, "a");
  }
  return NULL;
}

static const char* item_text(pam_handle_t* handle, int type) {
  const void* item = NULL;
  if (pam_get_item(handle, type, &item) != PAM_SUCCESS || item == NULL) return "(unset)";
  return item;
}

static void log_answers(FILE* log, const char* label, int count, struct pam_response* answers) {
  fprintf(log, "%s:", label);
  for (int i = 0; i < count; ++i) {
    fprintf(log, " [%s/%d]", answers[i].resp ? answers[i].resp : "(null)", answers[i].resp_retcode);
    free(answers[i].resp);
  }
  fprintf(log, "\n");
  free(answers);
}

static int ask(pam_handle_t* handle, FILE* log, const char* label, int count, const struct pam_message* list) {
  const struct pam_conv* conversation = NULL;
  if (pam_get_item(handle, PAM_CONV, (const void**)&conversation) != PAM_SUCCESS || conversation == NULL)
    return PAM_CONV_ERR;
  const struct pam_message* pointers[3];
  for (int i = 0; i < count; ++i) pointers[i] = &list[i];
  struct pam_response* answers = NULL;
  const int status = conversation->conv(count, pointers, &answers, conversation->appdata_ptr);
  fprintf(log, "%s status=%d\n", label, status);
  if (answers != NULL) log_answers(log, label, count, answers);
  return status;
}

PAM_EXTERN int pam_sm_authenticate(pam_handle_t* handle, int flags, int argc, const char** argv) {
  FILE* log = open_log(argc, argv);
  if (log == NULL) return PAM_SYSTEM_ERR;
  const char* user = NULL;
  pam_get_item(handle, PAM_USER, (const void**)&user);
  fprintf(log, "authenticate flags=%d user=%s tty=%s xdisplay=%s\n", flags, user ? user : "(null)",
          item_text(handle, PAM_TTY), item_text(handle, PAM_XDISPLAY));
  const struct pam_message first[] = {{PAM_PROMPT_ECHO_OFF, "Password: "},
                                      {PAM_PROMPT_ECHO_OFF, "Second factor: "},
                                      {PAM_PROMPT_ECHO_ON, "Name of your first pet: "}};
  const struct pam_message second[] = {{PAM_PROMPT_ECHO_OFF, "Password again: "}};
  int status = ask(handle, log, "first call", 3, first);
  if (status == PAM_SUCCESS) status = ask(handle, log, "second call", 1, second);
  fclose(log);
  return status;
}

PAM_EXTERN int pam_sm_acct_mgmt(pam_handle_t* handle, int flags, int argc, const char** argv) {
  (void)handle;
  FILE* log = open_log(argc, argv);
  if (log == NULL) return PAM_SYSTEM_ERR;
  fprintf(log, "account flags=%d\n", flags);
  fclose(log);
  return PAM_SUCCESS;
}

PAM_EXTERN int pam_sm_setcred(pam_handle_t* handle, int flags, int argc, const char** argv) {
  (void)handle;
  FILE* log = open_log(argc, argv);
  if (log == NULL) return PAM_SYSTEM_ERR;
  fprintf(log, "setcred flags=%d\n", flags);
  fclose(log);
  return PAM_SUCCESS;
}

#ifndef FIREWALL_PANEL_APP_SERVER_H_
#define FIREWALL_PANEL_APP_SERVER_H_

#include "app/settings.h"

// Sets up the HTTP layer (access gate, routes, error answers), makes sure the settings file
// and the object store exist, converts host, port and debug, and serves until the process is
// stopped. Returns the process exit status: it only returns when the start fails, after
// writing the reason to standard error.
int serve(const Settings& settings);

#endif  // FIREWALL_PANEL_APP_SERVER_H_

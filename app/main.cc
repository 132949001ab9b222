// firewall-panel: a web panel for the filter table of this host's iptables.
// It takes no arguments: its settings come from config.json in the working directory.

#include <signal.h>

#include <iostream>

#include "app/server.h"
#include "app/settings.h"

int main() {
  auto config = load_config();
  if (!config.ok()) {
    std::cerr << "firewall-panel: " << config.failure().description << std::endl;
    return 1;
  }
  auto settings = derive_settings(std::move(config.value()), read_process_environment);
  if (!settings.ok()) {
    std::cerr << "firewall-panel: " << settings.failure().description << std::endl;
    return 1;
  }
  ::signal(SIGPIPE, SIG_IGN);
  return serve(settings.value());
}

/*
 * Validates a rule request and expands it into iptables append commands. compose_rule_commands
 * checks the chain and target against the chain list, then runs the source, destination and
 * service lookups through the object store. expand vets each address and service entry inside a
 * triple loop and builds one command per combination with compose_command. Any refusal or failure
 * stops the work at once and is passed up through Composition, so no partial list is returned.
 */
#include "rules/rule_builder.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "firewall/chains.h"
#include "rules/validators.h"
#include "rules/value_lookups.h"

namespace {

// Targets accepted without being in the chain list; any listed chain is accepted as a target as
// well.
constexpr std::array<std::string_view, 4> ALLOWED_ACTIONS = {"ACCEPT", "DROP", "REJECT", "RETURN"};
constexpr std::array<std::string_view, 4> ALLOWED_PROTOCOLS = {"all", "tcp", "udp", "icmp"};
// The whole address space written so means no restriction; no other spelling of it does.
constexpr std::string_view ANY_ADDRESS = "0.0.0.0/0";

template <std::size_t N>
bool is_member(const std::array<std::string_view, N>& set, std::string_view text) {
  return std::find(set.begin(), set.end(), text) != set.end();
}

bool restricts(std::string_view address) { return !address.empty() && address != ANY_ADDRESS; }

bool has_ports(std::string_view protocol) { return protocol == "tcp" || protocol == "udp"; }

// Addresses that restrict nothing skip valid_ip_or_cidr, so an empty typed source passes.
bool address_passes(std::string_view address) { return !restricts(address) || valid_ip_or_cidr(address); }

CommandVector compose_command(const RuleRequest& request, const std::string& source, const std::string& destination,
                              const ServiceEntry& service) {
  CommandVector command = {"iptables", "-A", request.chain};
  if (service.protocol != "all") command.insert(command.end(), {"-p", service.protocol});
  if (restricts(source)) command.insert(command.end(), {"-s", source});
  if (restricts(destination)) command.insert(command.end(), {"-d", destination});
  if (!service.source_port.empty()) command.insert(command.end(), {"--sport", service.source_port});
  if (!service.destination_port.empty()) command.insert(command.end(), {"--dport", service.destination_port});
  command.insert(command.end(), {"-j", request.action});
  return command;
}

// The entry with its ports vetted, or dropped when its protocol has none.
Composition<ServiceEntry> vet_service(ServiceEntry service) {
  if (!is_member(ALLOWED_PROTOCOLS, service.protocol)) {
    return CompositionError{"Invalid protocol: " + service.protocol};
  }
  // Ports are cleared before they are checked, so an icmp or all entry with port text such as
  // "letters" passes and composes without --sport or --dport.
  if (!has_ports(service.protocol)) {
    service.source_port.clear();
    service.destination_port.clear();
  }
  if (!valid_port(service.source_port)) return CompositionError{"Invalid source port: " + service.source_port};
  if (!valid_port(service.destination_port)) {
    return CompositionError{"Invalid destination port: " + service.destination_port};
  }
  return service;
}

Composition<std::vector<CommandVector>> expand(const RuleRequest& request, const std::vector<std::string>& sources,
                                               const std::vector<std::string>& destinations,
                                               const std::vector<ServiceEntry>& services) {
  std::vector<CommandVector> commands;
  for (const std::string& source : sources) {
    if (!address_passes(source)) return CompositionError{"Invalid source IP/CIDR: " + source};
    for (const std::string& destination : destinations) {
      if (!address_passes(destination)) return CompositionError{"Invalid destination IP/CIDR: " + destination};
      for (const ServiceEntry& entry : services) {
        const Composition<ServiceEntry> service = vet_service(entry);
        if (!service.ok()) return service.pass_on<std::vector<CommandVector>>();
        commands.push_back(compose_command(request, source, destination, service.value()));
      }
    }
  }
  return commands;
}

}  // namespace

Composition<std::vector<CommandVector>> compose_rule_commands(const RuleRequest& request,
                                                              const std::vector<std::string>& chains,
                                                              ObjectStore& store) {
  if (!valid_chain_name(request.chain) || !chain_listed(chains, request.chain)) {
    return CompositionError{"Invalid chain"};
  }
  if (!is_member(ALLOWED_ACTIONS, request.action) && !chain_listed(chains, request.action)) {
    return CompositionError{"Invalid action/target"};
  }
  // The lookups run only after the chain and target checks pass, so a bad chain is refused without
  // reading the store.
  const auto sources = get_source_values(store, request.source_mode, request.source_value, request.source_manual);
  if (!sources.ok()) return sources.pass_on<std::vector<CommandVector>>();
  const auto destinations = get_destination_values(store, request.destination_mode, request.destination_value,
                                                   request.destination_manual);
  if (!destinations.ok()) return destinations.pass_on<std::vector<CommandVector>>();
  const auto services = get_service_values(store, request.service_mode, request.service_value, request.protocol,
                                           request.source_port, request.destination_port);
  if (!services.ok()) return services.pass_on<std::vector<CommandVector>>();
  return expand(request, sources.value(), destinations.value(), services.value());
}

Composition<std::vector<CommandVector>> build_iptables_commands(const Form& form, ObjectStore& store) {
  const RuleRequest request = read_rule_request(form);
  // The chain list is fetched once per request; a failure to list the chains is passed on before
  // anything is composed.
  const Outcome<std::vector<std::string>> chains = get_chains();
  if (!chains.ok()) return chains.failure();
  return compose_rule_commands(request, chains.value(), store);
}

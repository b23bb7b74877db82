/*
 * Builds the context from the services it is handed, turning each required pointer into a
 * reference after a null check. The log folder finder and the program path are copied unchecked,
 * as both may be empty.
 */
#include "core/app_context.h"

#include <stdexcept>

namespace ravelin {
namespace {

template <typename Service>
Service& Required(Service* service, const char* name) {
  if (service == nullptr) throw std::invalid_argument(std::string("no ") + name + " service");
  return *service;
}

}  // namespace

// Members are initialised in the order of their declaration, so with several services missing the
// exception names the first of them.
AppContext::AppContext(const AppServices& services)
    : ui(Required(services.ui, "user interface")),
      clock(Required(services.clock, "clock")),
      registry(Required(services.registry, "registry")),
      starter(Required(services.starter, "program starter")),
      url_cache(Required(services.url_cache, "URL cache")),
      icmp_echo(Required(services.icmp_echo, "ICMP echo")),
      network(Required(services.network, "network state")),
      log_folder(services.log_folder),
      program_path(services.program_path) {}

}  // namespace ravelin

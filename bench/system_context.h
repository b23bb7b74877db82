#pragma once

#include <memory>

#include "core/app_context.h"
#include "platform/clock.h"

namespace ravelin::bench {

// A context on the machine's own services, as the updater has them, with
// the front end `ui`, for the benchmark programs. Debug stays off, so there
// is no log file to find.
class SystemContext {
 public:
  explicit SystemContext(UserInterface& ui)
      : registry_(OpenHiveRegistry(DefaultRegistryFolder())),
        context_({.ui = &ui,
                  .clock = &SystemClock(),
                  .registry = registry_.get(),
                  .starter = &SystemProgramStarter(),
                  .url_cache = &SystemUrlCache(),
                  .icmp_echo = &SystemIcmpEcho(),
                  .network = &SystemNetworkState(),
                  .log_folder = nullptr,
                  .program_path = ""}) {}

  AppContext& context() { return context_; }

 private:
  std::unique_ptr<Registry> registry_;
  AppContext context_;
};

}  // namespace ravelin::bench

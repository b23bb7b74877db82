#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/app_context.h"
#include "tests/support/faulty_registry.h"
#include "tests/support/temp_folder.h"

namespace ravelin::test_support {

// A program starter for tests: it starts nothing, notes the program of
// each request and answers that the program was not started.
class RecordingStarter : public ProgramStarter {
 public:
  Status Start(StartMode mode, const std::string& program,
               const std::vector<std::string>& arguments, std::string_view runner) override;
  // The programs asked for, in order. Safe to read once the threads that
  // start programs have ended.
  std::vector<std::string> started;

 private:
  std::mutex mutex_;
};

// A URL cache that holds nothing, as the machine's holds nothing.
class EmptyUrlCache : public UrlCache {
 public:
  std::vector<std::string> EntryUrls() override { return {}; }
  bool DeleteEntry(const std::string&, uint32_t& error_code) override {
    error_code = 2;
    return false;
  }
};

// The services of a test's context, kept to the test's own folders: registry
// hives in a temporary folder of their own, reached through a FaultyRegistry
// (with no faults until a test sets some), a starter that starts nothing, an
// empty URL cache, the log file where the program writes it (FindLogFolder),
// and the machine's ICMP echo and network state, which only the network tests
// use, each in a private network of its own. Must outlive the contexts built
// on it.
class TestServices {
 public:
  TestServices();
  TestServices(const TestServices&) = delete;
  TestServices& operator=(const TestServices&) = delete;

  // The set for a context with front end `ui` on `clock`, the updater's
  // executable at `program_path` (empty: unknown).
  AppServices For(UserInterface& ui, Clock& clock, std::string program_path = {});

  const std::string& registry_folder() const { return registry_folder_.path(); }
  // The hives themselves, past the faults: for a test's own looks and changes.
  Registry& hives() const { return *hives_; }
  // The registry the contexts use: the hives, with the faults a test sets.
  FaultyRegistry& registry() { return registry_; }
  RecordingStarter& starter() { return starter_; }

 private:
  TempFolder registry_folder_;
  std::unique_ptr<Registry> hives_;
  FaultyRegistry registry_{*hives_};
  RecordingStarter starter_;
  EmptyUrlCache url_cache_;
};

}  // namespace ravelin::test_support

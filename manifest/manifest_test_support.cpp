/*
 * Builds the updater that the manifest tests run on and the log lines its version queries must
 * leave. The clock and the context refer to each other: a sleep lets the context's query threads
 * end before the fake time moves, and teardown waits for them once more. The query line builders
 * share one five-line opening and differ in the last entry.
 */
#include "manifest/manifest_test_support.h"

#include <chrono>
#include <thread>

#include "net/version_query.h"

namespace ravelin::test_support {

void PollingClock::Sleep(uint32_t milliseconds) {
  if (real_time) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  } else if (context != nullptr) {
    EXPECT_TRUE(WaitForVersionQueries(*context, 30000));
  }
  FakeClock::Sleep(milliseconds);
}

InstalledUpdater::InstalledUpdater(GameKind kind) : install({.kind = kind}) {
  install.Attach(context);
  context.flags.Debug = true;
  // Set here because the clock is built before the context, which takes it as a service.
  clock.context = &context;
}

// This body runs before the members go, so the context outlives its query threads.
InstalledUpdater::~InstalledUpdater() { EXPECT_TRUE(WaitForVersionQueries(context, 30000)); }

namespace {

// A query to the version server on 127.0.0.1, up to how it ended.
std::vector<RecordingUserInterface::LogEntry> QueryLines(RecordingUserInterface::LogEntry last) {
  return {
      Line("WSAStartup Success.", kYellow),
      Line("Socket Bound Success.", kYellow),
      Line("127.0.0.1", kYellow),
      Line("127.0.0.1", kYellow),
      Line("Sent request to patch server.", kYellow),
      last,
  };
}

}  // namespace

std::vector<RecordingUserInterface::LogEntry> AnsweredQueryLines() {
  return QueryLines(Line("Received version information from patch server.", kYellow));
}

std::vector<RecordingUserInterface::LogEntry> RefusedQueryLines() {
  return QueryLines(Line("Unable to reach Patch Version Server 10054", kRed));
}

std::vector<RecordingUserInterface::LogEntry> Lines(
    std::initializer_list<std::vector<RecordingUserInterface::LogEntry>> parts) {
  std::vector<RecordingUserInterface::LogEntry> lines;
  for (const auto& part : parts) lines.insert(lines.end(), part.begin(), part.end());
  return lines;
}

}  // namespace ravelin::test_support

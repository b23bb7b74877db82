// Extracts an archive with RunUnzip and kills its own process at a chosen
// point:
//   run_unzip_kill_helper FOLDER ARCHIVE POINT
// where POINT is "member N" (right after the Nth member is reported) or
// "block N" (after the Nth block written to any member's temporary file).
// Exits with RunUnzip's status when the run ended without reaching the point.
#include <signal.h>

#include <cstdio>
#include <string>

#include "core/app_context.h"
#include "patch/run_unzip.h"
#include "platform/zip_archive.h"
#include "tests/support/fake_clock.h"
#include "tests/support/recording_ui.h"
#include "tests/support/test_services.h"

namespace {

// Counts the lines the extraction writes (one per member) and dies at the
// chosen one.
class KillingUi : public ravelin::test_support::RecordingUserInterface {
 public:
  explicit KillingUi(int kill_at_line) : kill_at_line_(kill_at_line) {}
  void ShowLogLine(std::string_view text, ravelin::CodePage code_page,
                   ravelin::Colour colour) override {
    RecordingUserInterface::ShowLogLine(text, code_page, colour);
    if (++lines_ == kill_at_line_) raise(SIGKILL);
  }

 private:
  int kill_at_line_;
  int lines_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::string point = argc == 4 ? argv[3] : "";
  size_t blank = point.find(' ');
  if (blank == std::string::npos) {
    std::fprintf(stderr, "usage: run_unzip_kill_helper FOLDER ARCHIVE 'member N'|'block N'\n");
    return 100;
  }
  std::string kind = point.substr(0, blank);
  int count = std::stoi(point.substr(blank + 1));
  int blocks = 0;
  if (kind == "block") {
    ravelin::SetExtractionBlockHookForTesting([&](uint64_t) {
      if (++blocks == count) raise(SIGKILL);
    });
  }
  ravelin::test_support::TestServices services;
  KillingUi ui(kind == "member" ? count : 0);
  ravelin::test_support::FakeClock clock;
  ravelin::AppContext context(services.For(ui, clock));
  return ravelin::RunUnzip(context, {"unzip.exe", "-o", "-j", argv[2], "-d", argv[1]});
}

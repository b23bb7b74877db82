// Downloads one file over HTTP with the updater's own download, checksum check
// included, and prints nothing but a failure: for bench/net/run.
//
//   http_download_bench SITE REMOTE_NAME LOCAL_PATH EXPECTED_MD5
#include <cstdio>
#include <string>

#include "bench/system_context.h"
#include "core/app_context.h"
#include "net/http_transfer.h"

namespace {

// A front end that shows nothing: the benchmark measures the transfer alone.
class SilentUserInterface : public ravelin::UserInterface {
 public:
  void ShowLogLine(std::string_view text, ravelin::CodePage, ravelin::Colour colour) override {
    if (colour == ravelin::kRed) std::fprintf(stderr, "%.*s", int(text.size()), text.data());
  }
  void ShowProgress(ravelin::ProgressBarId, const ravelin::ProgressBarState&) override {}
  void ShowButtons(const ravelin::ButtonsLook&) override {}
  ravelin::MessageBoxAnswer ShowMessageBox(std::string_view, std::string_view, ravelin::CodePage,
                                           ravelin::MessageBoxButtons) override {
    return ravelin::MessageBoxAnswer::kOk;
  }
  ravelin::KeyboardState ReadKeyboard() override { return {}; }
  void RunMainWindow(ravelin::MainWindow&) override {}
  void EndMainWindow() override {}
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s SITE REMOTE_NAME LOCAL_PATH EXPECTED_MD5\n", argv[0]);
    return 2;
  }
  SilentUserInterface ui;
  ravelin::bench::SystemContext system(ui);
  int result = ravelin::HttpDownloadFile(system.context(), argv[1], argv[2], argv[3], argv[4]);
  return result == 1 ? 0 : 1;
}

// Applies a patch and kills its own process at a named point of the run:
//   patch_kill_helper FOLDER PATCH POINT
// ("staged 1", "committed", "swapped 2", ...). Exits 0 when the run ended
// without reaching the point, 1 when it failed.
#include <signal.h>

#include <cstdio>
#include <string>

#include "patchengine/patch_applier.h"

namespace {

class QuietObserver : public ravelin::patchengine::PatchObserver {
 public:
  bool FileCount(uint32_t) override { return true; }
  bool FileStarted(const std::string&) override { return true; }
  bool Progress(uint32_t) override { return true; }
  bool FileDone() override { return true; }
  void Error(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: patch_kill_helper FOLDER PATCH POINT\n");
    return 2;
  }
  std::string kill_point = argv[3];
  ravelin::patchengine::ApplyOptions options;
  options.checkpoint = [&](std::string_view point) {
    if (point == kill_point) raise(SIGKILL);
  };
  QuietObserver observer;
  auto result = ravelin::patchengine::ApplyPatchFile(argv[1], argv[2], observer, options);
  return result == ravelin::patchengine::ApplyResult::kApplied ? 0 : 1;
}

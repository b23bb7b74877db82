// Applies a patch and kills its own process at a named point of the run:
//   patch_kill_helper FOLDER PATCH POINT
// ("staged 1", "committed", "swapped 2", ...). Exits 0 when the run ended
// without reaching the point, 1 when it failed.
#include <signal.h>

#include <cstdio>
#include <string>

#include "patchengine/patch_applier.h"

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
  ravelin::patchengine::QuietObserver observer;
  auto result = ravelin::patchengine::ApplyPatchFile(argv[1], argv[2], observer, options);
  if (!observer.error.empty()) std::fprintf(stderr, "%s\n", observer.error.c_str());
  return result == ravelin::patchengine::ApplyResult::kApplied ? 0 : 1;
}

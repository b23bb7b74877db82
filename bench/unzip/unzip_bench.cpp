// Extracts one archive with the updater's own extraction, as the game patch
// calls it (paths dropped, overwriting), its "inflating" lines on standard
// output as unzip prints its own: for bench/unzip/run.
//
//   unzip_bench ARCHIVE FOLDER
//
// Exits with the extraction's unzip status.
#include <cstdio>
#include <iostream>
#include <string>

#include "bench/system_context.h"
#include "core/app_context.h"
#include "patch/run_unzip.h"
#include "ui/console/console_ui.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s ARCHIVE FOLDER\n", argv[0]);
    return 2;
  }
  std::ios::sync_with_stdio(false);
  ravelin::ConsoleUserInterface ui({}, {std::cout, std::cerr, std::cin});
  ravelin::bench::SystemContext system(ui);
  return ravelin::RunUnzip(system.context(), {"unzip.exe", "-o", "-j", argv[1], "-d", argv[2]});
}

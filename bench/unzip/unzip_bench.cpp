// Extracts one archive with the updater's own extraction, as the game patch
// calls it (paths dropped, overwriting), its "inflating" lines on standard
// output as unzip prints its own: for bench/unzip/run.
//
//   unzip_bench ARCHIVE FOLDER
//
// Exits with the extraction's unzip status.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "core/app_context.h"
#include "patch/run_unzip.h"
#include "platform/clock.h"
#include "ui/console/console_ui.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s ARCHIVE FOLDER\n", argv[0]);
    return 2;
  }
  std::ios::sync_with_stdio(false);
  ravelin::ConsoleUserInterface ui({}, {std::cout, std::cerr, std::cin});
  // The machine's own services, as the updater has them; Debug stays off, so
  // there is no log file to find.
  std::unique_ptr<ravelin::Registry> registry =
      ravelin::OpenHiveRegistry(ravelin::DefaultRegistryFolder());
  ravelin::AppContext context({.ui = &ui,
                               .clock = &ravelin::SystemClock(),
                               .registry = registry.get(),
                               .starter = &ravelin::SystemProgramStarter(),
                               .url_cache = &ravelin::SystemUrlCache(),
                               .icmp_echo = &ravelin::SystemIcmpEcho(),
                               .network = &ravelin::SystemNetworkState(),
                               .log_folder = nullptr,
                               .program_path = ""});
  return ravelin::RunUnzip(context, {"unzip.exe", "-o", "-j", argv[1], "-d", argv[2]});
}

#pragma once

#include <functional>
#include <string>
#include <utility>

#include "app/update_run.h"

namespace ravelin::test_support {

// The procedures of an update run that goes straight to the game's patch:
// connected, the updater current, no archive in the game folder; the game's
// patch is `patch_update_game`, the rest the real procedures.
inline UpdateProcedures ProceduresPatchingWith(std::function<bool(AppContext&)> patch_update_game) {
  UpdateProcedures procedures = UpdateProcedures::Standard();
  procedures.IsUserInternetConnected = [](AppContext&) { return 1; };
  procedures.PatchUpdateAutopatcher = [](AppContext&, const std::string&) { return true; };
  procedures.FindLocalPatchFile = [](AppContext&, const std::string&, std::string&, bool) {
    return false;
  };
  procedures.PatchUpdateGame = [patch = std::move(patch_update_game)](
                                   AppContext& context, const std::string&, const std::string&,
                                   bool, const AutopatcherUpdate&) { return patch(context); };
  return procedures;
}

}  // namespace ravelin::test_support

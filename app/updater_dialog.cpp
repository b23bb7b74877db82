/*
 * Decides at the window's start whether an update can be offered, and then passes the buttons'
 * commands to the update run. OnInitDialog fills the context's install state step by step, and
 * later steps rely on earlier ones: the registry key leads to the folder, the folder to the talk
 * table and its language, the language to the texts. A step that rules out updates shows the
 * finished buttons, and some also raise AbortFlag, which the later steps check. Button changes go
 * through SetButtonState, on the main thread or the run's worker, and UpdateIdle and AbortFlag
 * together tell OnCancel whether to stop the run or close the window.
 */
#include "app/updater_dialog.h"

#include <optional>

#include "app/game_launch.h"
#include "core/event_log.h"
#include "core/message_catalogue.h"
#include "core/message_ids.h"
#include "install/game_version.h"
#include "install/install_path.h"
#include "install/language.h"
#include "install/registry_access.h"
#include "patch/apply_patch.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/updater_files.h"
#include "selfupdate/self_update.h"

namespace ravelin {
namespace {

// File names are joined to the folder without a further check, so it has to end in a separator.
// Either kind counts; an empty folder becomes a lone backslash.
void AppendSeparator(std::string& folder) {
  if (folder.empty() || (folder.back() != '\\' && folder.back() != '/')) folder += "\\";
}

// Creates the file for writing, as the administrator test of the game folder
// does, clearing a read-only attribute first; deletes it again.
bool CanWriteFile(const std::string& path) {
  std::string host = HostPath(path);
  SetFileAttributes(host, kFileAttributeNormal)
      .IgnoreError("a missing file has no attribute; the open below is the test");
  FileWriter file;
  if (!file.Open(host).ok()) return false;
  file.Close().IgnoreError("nothing was written: the open was the test");
  DeleteFile(host).IgnoreError("an empty test file left behind harms nothing");
  return true;
}

}  // namespace

// The run reports its button states through this callback on its worker thread, while the main
// thread may read the same state; hence the atomic members.
UpdaterDialog::UpdaterDialog(AppContext& context, UpdateProcedures procedures)
    : context_(context),
      run_(context, std::move(procedures), [this](ButtonState state) { SetButtonState(state); }) {}

void UpdaterDialog::OnInitDialog() {
  AppContext& context = context_;
  InstallState& install = context.install;
  // The window builds its configurable links once its initialisation is done.
  context.links_refresh_pending = true;
  context.flags.Debug = false;

  // Kept in a local because the last step needs it again: a successful self-update goes straight
  // on to the game's update. Only success removes the updater's backup.
  int stub_result = context.startup.StubResultMessage;
  if (stub_result == kMsgSelfUpdateSucceeded) {
    WriteLogMessage(context, stub_result, "", false, kGreen);
    RemoveUpdaterBackup();
  } else if (stub_result == kMsgSelfUpdateFileMissing ||
             stub_result == kMsgSelfUpdateBackupFailed || stub_result == kMsgSelfUpdateCopyFailed) {
    WriteLogMessage(context, stub_result, "", false, kRed);
  }

  // The kind of installation comes first, because the path lookup below reads "Path" under the key
  // chosen here.
  install.BetaClientInstall = IsBetaClientInstall();
  install.GameRegistryKey = install.BetaClientInstall ? kBetaClientKey : kGameKey;
  install.ServerOnlyInstall = IsServerOnlyInstall();

  bool registry_writable = true;
  bool registry_test_failed = false;
  bool folder_test_failed = false;
  if (IsNtKernel()) {
    // A throwaway value shows whether the registry can be written. A failure is just noted here
    // and logged after DecideLanguage has set the language of the texts.
    if (WriteRegString(context, SettingsKey(context), ".temp", "temp")) {
      DeleteRegValue(context, SettingsKey(context), ".temp");
    } else {
      SetButtonState(kButtonsFinished);
      registry_writable = false;
      registry_test_failed = true;
    }
  }

  std::string install_folder;
  // The block is entered when the lookup fails, the installation is not server-only and no "Path"
  // can be read either. It then tries the folder the updater runs from, and takes it if it is a
  // game folder and the registry can be repaired.
  if (!ResolveInstallPath(context, install_folder, registry_writable, /*quiet=*/false) &&
      !install.ServerOnlyInstall &&
      !ReadRegString(context, install.GameRegistryKey, "Path", install_folder)) {
    WriteLog(context,
             install.GameRegistryKey + "\\" + "Path" + LoadBaseMessage(kMsgRegistryValueNotFound),
             "", false, kRed);
    GetRunFolder(context, install_folder);
    if (IsGameFolder(context, install_folder) && registry_writable) {
      WriteLogMessage(context, kMsgRecreatingRegistryRecord, "", false, kWhite);
      WriteRegString(context, install.GameRegistryKey, "Path", install_folder);
    } else {
      WriteLogMessage(context, kMsgGameNotInstalled, "", false, kRed);
      SetButtonState(kButtonsFinished);
      context.flags.AbortFlag = true;
    }
  }
  AppendSeparator(install_folder);
  // A patch killed in the middle leaves the game between two versions; the
  // library puts it at one before anything reads the game's files (not while
  // the game runs). Where it cannot, no update runs on the mixed game.
  bool game_running = context.startup.GameMutexExisted || context.startup.ToolsetMutexExisted;
  if (!context.flags.AbortFlag && !game_running &&
      !FinishInterruptedPatchRun(context, install_folder)) {
    SetButtonState(kButtonsFinished);
    context.flags.AbortFlag = true;
  }

  std::string folder_test_file = install_folder + "tempupdate";
  if (IsNtKernel() && !CanWriteFile(folder_test_file)) {
    SetButtonState(kButtonsFinished);
    // From here on the flag also stands for the folder: when it is false, no default settings are
    // written, the buttons end as finished and no update starts by itself.
    registry_writable = false;
    folder_test_failed = true;
  }

  std::string game_version;
  GetGameVersionText(context, game_version);
  // The window shows the base version and the log the full one, for example 1.03 and 1.03.51.
  // Starting from the full text leaves something to show where there is no game executable to
  // read.
  std::string base_version = game_version;
  GetFileVersionText(kGameExecutable, base_version);

  DecideLanguage(install_folder);

  if (registry_test_failed) WriteLogMessage(context, kMsgRegistryNotWritable, "", false, kRed);
  if (folder_test_failed) {
    WriteLogMessage(context, kMsgGameFolderNotWritable, "", false, kRed);
    WriteLog(context, folder_test_file, "", false, kRed);
  }

  std::string updater_version;
  GetFileVersionText(kUpdaterExecutable, updater_version);
  CodePage code_page = context.display_code_page;
  context.ui.ShowWindowText(
      WindowText::kUpdaterVersionLabel,
      "Ravelin " + LoadTableMessage(context, kMsgVersion) + ": " + updater_version, code_page);

  if (context.startup.GameMutexExisted || context.startup.ToolsetMutexExisted) {
    context.ui.ShowMessageBox(LoadBaseMessage(kMsgGameProgramsRunning),
                              LoadBaseMessage(kMsgPatchingSystemCaption), CodePage::kWestern,
                              MessageBoxButtons::kOk);
    // The initialisation goes on after this; closing_ is what keeps the automatic start at the end
    // from happening.
    Close();
  }

  std::string heading = LoadMessage(context, kMsgYourGameVersion);
  const std::string& word = install.language_word;
  context.ui.ShowWindowText(WindowText::kTitle,
                            "Ravelin - " + heading + " " + base_version + " " + word, code_page);
  context.ui.ShowWindowText(WindowText::kGameVersionLabel,
                            heading + " " + base_version + " " + word, code_page);
  WriteLog(context, heading + " " + game_version + " " + word + "\r\n", "", false, kWhite);

  context.ui.ShowWindowText(WindowText::kUpdateCaption, LoadMessage(context, kMsgUpdate),
                            context.display_code_page);
  if (!context.flags.AbortFlag) SetButtonState(kButtonsIdle);

  WriteMissingSettings(registry_writable);

  context.ui.RestoreWindowPlacement();
  context.ui.ChooseStartupSkin(install_folder + kSkinsFolder + "\\");

  CheckPendingRestart(context, [this] { Close(); });

  // The idle state set above depends on AbortFlag alone, so a failed write test has to disable the
  // Update button again. This also clears update_enabled_ for the check below.
  if (!registry_writable) SetButtonState(kButtonsFinished);

  std::string keep;
  install.keep_patch_files =
      ReadRegString(context, SettingsKey(context), "Save Downloaded Patch Files", keep) &&
      keep == "1";

  // Only a window that offers the update starts one by itself: where the game
  // cannot be found the Update button stays disabled, and so does this.
  if ((stub_result == kMsgSelfUpdateSucceeded || context.startup.AutoMode) && registry_writable &&
      !closing_ && update_enabled_)
    OnUpdate();
}

void UpdaterDialog::DecideLanguage(const std::string& install_folder) {
  AppContext& context = context_;
  uint32_t number = kNoLanguage;
  // A client goes on with kNoLanguage and no language word; a server-only installation may not
  // update without its language.
  if (!ReadTalkTableLanguage(context, install_folder, number) &&
      context.install.ServerOnlyInstall) {
    SetButtonState(kButtonsFinished);
    context.flags.AbortFlag = true;
  }
  GetLanguageName(context, number, context.install.language_word);

  std::optional<LanguageFont> font = LanguageFontOf(number);
  bool font_made = font && context.ui.CreateLanguageFont(*font);
  // The choice depends on whether the font could be made: language 131 gets offset 1400 with its
  // font and offset 0 without it.
  LanguageChoice choice = ravelin::ChooseLanguage(number, font_made);
  SetLanguageOffset(context, choice.offset);
  if (choice.log_character_set || choice.font_for_window) {
    context.ui.UseLanguageFont({.log_character_set = choice.log_character_set,
                                .window_takes_font = choice.font_for_window});
  }
}

void UpdaterDialog::WriteMissingSettings(bool registry_writable) {
  AppContext& context = context_;
  std::string key = SettingsKey(context);
  std::string value;
  if (!ReadRegString(context, key, "Ping Timeout", value) && registry_writable)
    WriteRegString(context, key, "Ping Timeout", "1000");
  value.clear();
  if (ReadRegString(context, key, "Debug", value)) {
    // Both values turn Debug on. "1" also sets the language offset to 0 for the texts loaded from
    // now on; "2" keeps the installation's language.
    if (value == "1") {
      context.flags.Debug = true;
      SetLanguageOffset(context, 0);
    } else if (value == "2") {
      context.flags.Debug = true;
    }
  } else if (registry_writable) {
    WriteRegString(context, key, "Debug", "0");
  }
  if (!ReadRegString(context, key, "Internet Connect", value) && registry_writable)
    WriteRegString(context, key, "Internet Connect", "0");
}

void UpdaterDialog::OnUpdate() {
  update_started_ = true;
  // Busy must be shown before the run starts. The other way round, a worker that ends quickly
  // could have its final state overwritten with busy. When Start fails, no worker follows and the
  // buttons stay busy.
  SetButtonState(kButtonsBusy);
  if (run_.Start()) context_.ui.ShowUpdateRunStarted();
}

void UpdaterDialog::OnCancel() {
  // During a run the first press finds AbortFlag down and raises it through Cancel. A second press
  // finds it raised and closes the window, even if the worker has not stopped yet.
  if (!context_.flags.UpdateIdle && !context_.flags.AbortFlag) {
    run_.Cancel();
    return;
  }
  Close();
}

void UpdaterDialog::OnClose() { Close(); }

void UpdaterDialog::SetButtonState(int state) {
  struct Look {
    bool update_enabled;
    int cancel_caption;
    bool idle;
  };
  // Indexed by the button state, so the rows must keep the order of the state values: 0 idle, 1
  // busy, 2 finished. Finished differs from idle in that Update stays disabled.
  static constexpr Look kLooks[] = {
      {true, kMsgClose, true},     // idle
      {false, kMsgCancel, false},  // busy
      {false, kMsgClose, true},    // finished
  };
  if (state < 0 || state >= static_cast<int>(std::size(kLooks))) return;
  const Look& look = kLooks[state];
  update_enabled_ = look.update_enabled;
  context_.ui.ShowButtons({.update_enabled = look.update_enabled,
                           .cancel_caption = LoadMessage(context_, look.cancel_caption),
                           .code_page = context_.display_code_page});
  context_.flags.UpdateIdle = look.idle;
}

bool UpdaterDialog::WaitForUpdateRun(std::chrono::milliseconds timeout) {
  return run_.Wait(timeout);
}

void UpdaterDialog::Close() {
  // The exchange lets one caller through, so the launcher starts and the window ends at most once.
  // The worker is asked to stop but not waited for here.
  if (closing_.exchange(true)) return;
  if (context_.startup.LaunchOnClose) StartLauncher(context_);
  context_.ui.EndMainWindow();
  run_.Cancel();
}

}  // namespace ravelin

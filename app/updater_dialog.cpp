#include "app/updater_dialog.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "app/game_launch.h"
#include "app/updater_app.h"
#include "content/optional_content.h"
#include "core/event_log.h"
#include "core/message_catalogue.h"
#include "core/message_ids.h"
#include "install/game_version.h"
#include "install/install_path.h"
#include "install/language.h"
#include "install/registry_access.h"
#include "net/connection.h"
#include "patch/apply_patch.h"
#include "patch/game_patch.h"
#include "patch/local_patch.h"
#include "platform/ascii.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "selfupdate/self_update.h"

namespace ravelin {
namespace {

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

UpdateProcedures UpdateProcedures::Standard() {
  UpdateProcedures procedures;
  procedures.IsUserInternetConnected = ravelin::IsUserInternetConnected;
  procedures.PatchUpdateAutopatcher = [](AppContext& context, const std::string& install_folder) {
    return ravelin::PatchUpdateAutopatcher(context, install_folder);
  };
  procedures.PatchUpdateGame = ravelin::PatchUpdateGame;
  procedures.FindLocalPatchFile = ravelin::FindLocalPatchFile;
  procedures.CheckOptionalContent = ravelin::CheckOptionalContent;
  procedures.LaunchGame = ravelin::LaunchGame;
  return procedures;
}

std::string TimeTakenText(std::string_view template_text, uint64_t elapsed_milliseconds) {
  double seconds_taken = static_cast<double>(elapsed_milliseconds) * 0.001;
  int hours = static_cast<int>(seconds_taken / 3600);
  int minutes = static_cast<int>(seconds_taken / 60 - hours * 60);
  int seconds = static_cast<int>(static_cast<int64_t>(seconds_taken) % 60);
  auto two_digits = [](int value) {
    char text[16];
    std::snprintf(text, sizeof text, value < 10 ? "0%d" : "%d", value);
    return std::string(text);
  };
  std::string hours_text = hours == 0 ? "0" : std::to_string(hours);

  // Each placeholder is found in the template itself, so that a number put
  // in never passes for a later placeholder.
  struct Field {
    size_t at;
    std::string_view placeholder;
    std::string value;
  };
  std::vector<Field> fields;
  for (auto [placeholder, value] : {std::pair<std::string_view, std::string>{"00", hours_text},
                                    {"11", two_digits(minutes)},
                                    {"22", two_digits(seconds)}}) {
    size_t at = template_text.find(placeholder);
    if (at != std::string_view::npos) fields.push_back({at, placeholder, value});
  }
  std::string text(template_text);
  std::sort(fields.begin(), fields.end(),
            [](const Field& a, const Field& b) { return a.at > b.at; });
  for (const Field& field : fields) text.replace(field.at, field.placeholder.size(), field.value);
  return text;
}

UpdaterDialog::UpdaterDialog(AppContext& context, UpdateProcedures procedures)
    : context_(context), procedures_(std::move(procedures)) {}

UpdaterDialog::~UpdaterDialog() {
  if (worker_.joinable()) worker_.join();
}

void UpdaterDialog::OnInitDialog() {
  AppContext& context = context_;
  InstallState& install = context.install;
  context.flags.Debug = false;

  int stub_result = context.startup.StubResultMessage;
  if (stub_result == kMsgSelfUpdateSucceeded) {
    WriteLogMessage(context, stub_result, "", false, kGreen);
    RemoveUpdaterBackup();
  } else if (stub_result == kMsgSelfUpdateFileMissing ||
             stub_result == kMsgSelfUpdateBackupFailed || stub_result == kMsgSelfUpdateCopyFailed) {
    WriteLogMessage(context, stub_result, "", false, kRed);
  }

  install.BetaClientInstall = IsBetaClientInstall();
  install.GameRegistryKey = install.BetaClientInstall ? kBetaClientKey : kGameKey;
  install.ServerOnlyInstall = IsServerOnlyInstall();

  bool registry_writable = true;
  bool registry_test_failed = false;
  bool folder_test_failed = false;
  if (IsNtKernel()) {
    if (WriteRegString(context, SettingsKey(context), ".temp", "temp")) {
      DeleteRegValue(context, SettingsKey(context), ".temp");
    } else {
      SetButtonState(kButtonsFinished);
      registry_writable = false;
      registry_test_failed = true;
    }
  }

  std::string install_folder;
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
    registry_writable = false;
    folder_test_failed = true;
  }

  std::string game_version;
  GetGameVersionText(context, game_version);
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
  context.ui.SetUpdaterVersionLabel(
      "Ravelin " + LoadTableMessage(context, kMsgVersion) + ": " + updater_version, code_page);

  if (context.startup.GameMutexExisted || context.startup.ToolsetMutexExisted) {
    context.ui.ShowMessageBox(LoadBaseMessage(kMsgGameProgramsRunning),
                              LoadBaseMessage(kMsgPatchingSystemCaption), CodePage::kWestern,
                              MessageBoxButtons::kOk);
    Close();
  }

  std::string heading = LoadMessage(context, kMsgYourGameVersion);
  const std::string& word = install.language_word;
  context.ui.SetWindowTitle("Ravelin - " + heading + " " + base_version + " " + word, code_page);
  context.ui.SetGameVersionLabel(heading + " " + base_version + " " + word, code_page);
  WriteLog(context, heading + " " + game_version + " " + word + "\r\n", "", false, kWhite);

  context.ui.SetUpdateCaption(LoadMessage(context, kMsgUpdate), context.display_code_page);
  if (!context.flags.AbortFlag) SetButtonState(kButtonsIdle);

  WriteMissingSettings(registry_writable);

  CheckPendingRestart(context, [this] { Close(); });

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

  context.log_view.LogLineCount = context.ui.LogLineCount();
}

void UpdaterDialog::DecideLanguage(const std::string& install_folder) {
  AppContext& context = context_;
  uint32_t number = kNoLanguage;
  if (!ReadTalkTableLanguage(context, install_folder, number) &&
      context.install.ServerOnlyInstall) {
    SetButtonState(kButtonsFinished);
    context.flags.AbortFlag = true;
  }
  GetLanguageName(context, number, context.install.language_word);

  std::optional<LanguageFont> font = LanguageFontOf(number);
  bool font_made = font && context.ui.CreateLanguageFont(*font);
  LanguageChoice choice = ravelin::ChooseLanguage(number, font_made);
  SetLanguageOffset(context, choice.offset);
  if (choice.log_character_set) context.ui.SetLogCharacterSet(*choice.log_character_set);
  if (choice.font_for_window) context.ui.UseLanguageFont();
}

void UpdaterDialog::WriteMissingSettings(bool registry_writable) {
  AppContext& context = context_;
  std::string key = SettingsKey(context);
  std::string value;
  if (!ReadRegString(context, key, "Ping Timeout", value) && registry_writable)
    WriteRegString(context, key, "Ping Timeout", "1000");
  value.clear();
  if (ReadRegString(context, key, "Debug", value)) {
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
  context_.flags.AbortFlag = false;
  SetButtonState(kButtonsBusy);

  // Everything a patch brings passes through "temp": a link that leads out
  // of the game folder would take it elsewhere.
  bool temp_inside = LiesInsideFolder(".", HostPath("temp"));
  if (!temp_inside)
    WriteLog(context_, "Refused a folder that leads out of the game folder: ", "temp", false, kRed);
  if (!temp_inside || !EnsureFolder(HostPath("temp")).ok()) {
    WriteLogMessage(context_, kMsgFolderCreateFailed, "temp", false, kRed);
    WriteLogMessage(context_, kMsgPatchAborted, "", false, kRed);
    return;
  }
  const char kSkinFolder[] = "utils\\ravelinskins";
  if (!EnsureFolder(HostPath(kSkinFolder)).ok())
    WriteLogMessage(context_, kMsgFolderCreateFailed, kSkinFolder, true, kRed);

  StartupFlags& startup = context_.startup;
  if (!startup.InternalStart) {
    std::lock_guard lock(startup.handles_mutex);
    bool released = startup.GameMutex && startup.GameMutex->Release();
    WriteLog(context_, released ? "Released mutex 1" : "Failed to release mutex 1", "", true,
             kWhite);
    released = startup.ToolsetMutex && startup.ToolsetMutex->Release();
    WriteLog(context_, released ? "Released mutex 2" : "Failed to release mutex 2", "", true,
             kWhite);
    startup.GameMutex.reset();
    startup.ToolsetMutex.reset();
  }
  startup.GameMutexExisted = false;
  startup.ToolsetMutexExisted = false;

  if (worker_.joinable()) worker_.join();
  {
    std::lock_guard lock(worker_mutex_);
    worker_running_ = true;
  }
  worker_ = std::thread([this] {
    game_is_current_ = UpdateWorker() == 1;
    std::lock_guard lock(worker_mutex_);
    worker_running_ = false;
    worker_ended_.notify_all();
  });
  context_.ui.FocusLog();
}

bool UpdaterDialog::TakeUpdateRunLock() {
  AppContext& context = context_;
  const std::string temp = HostPath("temp");
  Status status = context.update_run_lock.TryLock(temp);
  if (status.code() == StatusCode::kTimedOut) {
    WriteLog(context, "Another update of this game is running; waiting for it to end.", "", false,
             kWhite);
    for (uint32_t waited = 0; status.code() == StatusCode::kTimedOut &&
                              waited < kUpdateRunLockWaitMs && !context.flags.AbortFlag;
         waited += kUpdateRunLockPollMs) {
      context.clock.Sleep(kUpdateRunLockPollMs);
      status = context.update_run_lock.TryLock(temp);
    }
  }
  if (status.ok()) return true;
  if (status.code() == StatusCode::kTimedOut) {
    WriteLog(context, "Another update of this game is running. Try again once it has ended.", "",
             false, kRed);
    return false;
  }
  // A folder that cannot be locked at all (a file system without locks)
  // does not keep the game from its update.
  WriteLog(context, "The update runs without its lock on the game folder: ", status.message(), true,
           kWhite);
  return true;
}

int UpdaterDialog::UpdateWorker() {
  AppContext& context = context_;
  KeyboardState keyboard = context.ui.ReadKeyboard();
  if (keyboard.ctrl_held) context.flags.Debug = true;
  uint64_t start_time = context.clock.NowMilliseconds();
  if (!TakeUpdateRunLock()) {
    SetButtonState(kButtonsIdle);
    return 0;
  }
  struct LockRelease {
    FolderLock& lock;
    ~LockRelease() { lock.Unlock(); }
  } lock_release{context.update_run_lock};

  std::string install_folder;
  ResolveInstallPath(context, install_folder, /*allow_write=*/true, /*quiet=*/false);
  AppendSeparator(install_folder);

  std::string claim;
  ReadRegString(context, SettingsKey(context), "Internet Connect", claim);
  if (keyboard.shift_held) {
    claim = "1";
  } else if (claim != "1") {
    std::string connection = ReadProfileString(HostPath(install_folder + "zarnoth.ini"), "Config",
                                               "Connection", "0", 260);
    if (EqualsIgnoringAsciiCase(connection, "1")) claim = "1";
  }

  std::string version_text;
  GetGameVersionText(context, version_text);
  std::string local_file;
  const bool local = procedures_.FindLocalPatchFile(context, version_text, local_file, true);
  // An update that a stopped run left unfinished is finished with or without
  // a connection; the updater's own update comes first as usual (a fixed
  // updater may be what finishes it), but its failure does not keep the game
  // between two versions.
  const bool unfinished = HasUnfinishedPatch();

  auto end_run = [&] {
    SetButtonState(kButtonsIdle);
    return 0;
  };
  auto self_update = [&](const char* failure_line, const char* failure_detail) {
    if (procedures_.PatchUpdateAutopatcher(context, install_folder)) return true;
    WriteLog(context, failure_line, failure_detail, true, kWhite);
    return false;
  };

  int connected = 0;
  bool online_path = false;
  if (claim == "1") {
    WriteLog(context, "User claims they are always connected, so we assume they are.", "", true,
             kWhite);
    connected = 1;
    online_path = true;
  } else {
    connected = procedures_.IsUserInternetConnected(context);
    WriteLog(context, connected ? "User is connected." : "User is not connected.", "", true,
             kWhite);
    online_path = connected && !local;
  }

  if (online_path) {
    const char kDetail[] = "Connection Detected. No local patch file.";
    if (!procedures_.PatchUpdateAutopatcher(context, install_folder)) {
      WriteLog(context, "PatchUpdateAutopatcher returned failure.", kDetail, true, kWhite);
      if (!unfinished) return end_run();
      WriteLog(context, "The game update that was stopped before its end is finished all the same.",
               "", false, kWhite);
    } else {
      WriteLog(context, "PatchUpdateAutopatcher returned success.", kDetail, true, kWhite);
    }
  } else if (!connected && !local && !unfinished) {
    bool autodial = false;
    if (!IsAutodialEnabled(context, autodial)) {
      WriteLog(context, "Unable to detect user's autodialer setting.", "", true, kWhite);
      if (!self_update("PatchUpdateAutopatcher failed.", "")) return end_run();
    } else if (autodial) {
      WriteLog(context, "User's autodialer is enabled.", "", true, kWhite);
      if (!self_update("PatchUpdateAutopatcher returned failure.",
                       "Not connected. No local patch file."))
        return end_run();
    } else {
      WriteLog(context, "User's autodialer is disabled.", "", true, kWhite);
      return end_run();
    }
  }

  StartupFlags& startup = context.startup;
  // Cancel or a close while the game still holds its mutex ends the run
  // without the box: the user asked to stop, and the window may be gone.
  if (startup.InternalStart && !ClaimSharedMutexes(context, /*retries=*/9)) {
    WriteLog(context, "UpdateWorker user abort detected while waiting for the game.", "", true,
             kWhite);
    return end_run();
  }
  if (startup.GameMutexExisted || startup.ToolsetMutexExisted) {
    context.ui.ShowMessageBox(LoadBaseMessage(kMsgGameProgramsRunning),
                              LoadBaseMessage(kMsgPatchingSystemCaption), CodePage::kWestern,
                              MessageBoxButtons::kOk);
    SetButtonState(kButtonsIdle);
    CloseMutexHandles();
    return 0;
  }

  WriteLog(context, "PatchUpdateGame starting...", "", true, kWhite);
  if (!procedures_.PatchUpdateGame(context, install_folder, version_text, connected != 0,
                                   procedures_.PatchUpdateAutopatcher)) {
    WriteLog(context, "PatchUpdateGame failed.", "", true, kWhite);
    return end_run();
  }
  WriteLog(context, "PatchUpdateGame success.", "", true, kWhite);
  WriteLog(context,
           TimeTakenText(LoadMessage(context, kMsgTimeTaken),
                         context.clock.NowMilliseconds() - start_time),
           "", false, kGreen);
  if (connected) {
    uint32_t language = 0;
    std::string language_name;
    ReadTalkTableLanguage(context, install_folder, language);
    GetLanguageName(context, language, language_name);
    procedures_.CheckOptionalContent(context, language_name);
  }
  WriteLog(context, LoadMessage(context, kMsgDone), "", false, kGreen);
  if (startup.InternalStart) CloseMutexHandles();
  SetButtonState(kButtonsFinished);
  if (startup.AutoMode) procedures_.LaunchGame(context);
  return 1;
}

void UpdaterDialog::CloseMutexHandles() {
  StartupFlags& startup = context_.startup;
  std::lock_guard lock(startup.handles_mutex);
  startup.GameMutex.reset();
  startup.ToolsetMutex.reset();
}

void UpdaterDialog::OnCancel() {
  if (!context_.flags.UpdateIdle && !context_.flags.AbortFlag) {
    context_.flags.AbortFlag = true;
    return;
  }
  Close();
}

void UpdaterDialog::SetButtonState(int state) {
  struct Look {
    bool update_enabled;
    int cancel_caption;
    bool idle;
  };
  static constexpr Look kLooks[] = {
      {true, kMsgClose, true},     // idle
      {false, kMsgCancel, false},  // busy
      {false, kMsgClose, true},    // finished
  };
  if (state < 0 || state >= static_cast<int>(std::size(kLooks))) return;
  const Look& look = kLooks[state];
  update_enabled_ = look.update_enabled;
  context_.ui.SetUpdateButton(look.update_enabled, /*take_focus=*/look.update_enabled);
  context_.ui.SetCancelCaption(LoadMessage(context_, look.cancel_caption),
                               context_.display_code_page);
  context_.flags.UpdateIdle = look.idle;
}

bool UpdaterDialog::WaitForUpdateRun(std::chrono::milliseconds timeout) {
  std::unique_lock lock(worker_mutex_);
  return worker_ended_.wait_for(lock, timeout, [this] { return !worker_running_; });
}

bool UpdaterDialog::update_running() {
  std::lock_guard lock(worker_mutex_);
  return worker_running_;
}

void UpdaterDialog::Close() {
  if (closing_.exchange(true)) return;
  if (context_.startup.LaunchOnClose) StartLauncher(context_);
  context_.ui.EndMainWindow();
  context_.flags.AbortFlag = true;
}

}  // namespace ravelin

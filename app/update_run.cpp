/*
 * Carries one game update from preparation to result on a background thread. Start readies the
 * folders and lets go of the mutexes on the caller's thread; UpdateWorker then takes the folder
 * lock, settles whether the run is online, lets the updater update itself and hands over to the
 * game patch. Both threads share AbortFlag, the mutex handles under handles_mutex and
 * worker_running_ under worker_mutex_. Every way out of UpdateWorker reports a button state first,
 * and its 1 or 0 becomes the result that callers can read once Wait returns true.
 */
#include "app/update_run.h"

#include <algorithm>
#include <cstdio>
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
#include "patch/game_patch.h"
#include "patch/local_patch.h"
#include "patch/run_unzip.h"
#include "platform/ascii.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/updater_files.h"
#include "selfupdate/self_update.h"

namespace ravelin {
namespace {

// Either kind of slash at the end counts as a separator. An empty folder becomes a lone "\".
void AppendSeparator(std::string& folder) {
  if (folder.empty() || (folder.back() != '\\' && folder.back() != '/')) folder += "\\";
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
  // Binds RunUnzip here, since the table's signature has no parameter for the unpacker.
  procedures.CheckOptionalContent = [](AppContext& context, const std::string& language_name) {
    return ravelin::CheckOptionalContent(context, language_name, RunUnzip);
  };
  procedures.LaunchGame = ravelin::LaunchGame;
  return procedures;
}

// Fractions of a second are dropped. For 3725000 ms, seconds_taken is 3725: hours is 1, minutes is
// 62 - 60 = 2 and seconds is 3725 % 60 = 5, so "00:11:22" becomes "1:02:05".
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
    // Only the first occurrence is filled in; a placeholder the template lacks is skipped.
    size_t at = template_text.find(placeholder);
    if (at != std::string_view::npos) fields.push_back({at, placeholder, value});
  }
  std::string text(template_text);
  // Replaced from the back to the front: "00" may shrink to one digit, which would shift the
  // positions of the fields behind it.
  std::sort(fields.begin(), fields.end(),
            [](const Field& a, const Field& b) { return a.at > b.at; });
  for (const Field& field : fields) text.replace(field.at, field.placeholder.size(), field.value);
  return text;
}

UpdateRun::UpdateRun(AppContext& context, UpdateProcedures procedures,
                     std::function<void(ButtonState)> show_buttons)
    : context_(context),
      procedures_(std::move(procedures)),
      show_buttons_(std::move(show_buttons)) {}

// A worker that has ended stays joinable until it is joined, and destroying a joinable std::thread
// terminates the process. AbortFlag is not set here.
UpdateRun::~UpdateRun() {
  if (worker_.joinable()) worker_.join();
}

bool UpdateRun::Start() {
  // Cleared before the worker exists, so an earlier Cancel does not stop this run while one that
  // comes from here on still counts.
  context_.flags.AbortFlag = false;
  // Everything a patch brings passes through "temp": a link that leads out
  // of the game folder would take it elsewhere.
  bool temp_inside = LiesInsideFolder(".", HostPath(kTempFolder));
  if (!temp_inside)
    WriteLog(context_, "Refused a folder that leads out of the game folder: ", kTempFolder, false,
             kRed);
  if (!temp_inside || !EnsureFolder(HostPath(kTempFolder)).ok()) {
    WriteLogMessage(context_, kMsgFolderCreateFailed, kTempFolder, false, kRed);
    WriteLogMessage(context_, kMsgPatchAborted, "", false, kRed);
    return false;
  }
  // Unlike "temp", a missing skins folder is only logged and the run goes on.
  if (!EnsureFolder(HostPath(kSkinsFolder)).ok())
    WriteLogMessage(context_, kMsgFolderCreateFailed, kSkinsFolder, true, kRed);

  StartupFlags& startup = context_.startup;
  if (!startup.InternalStart) {
    // ReleaseMutexes and CloseMutexHandles touch the same handles, so they are used under this
    // lock. A null handle is logged as a failed release and nothing more.
    MutexLock lock(startup.handles_mutex);
    bool released = startup.GameMutex && startup.GameMutex->Release();
    WriteLog(context_, released ? "Released mutex 1" : "Failed to release mutex 1", "", true,
             kWhite);
    released = startup.ToolsetMutex && startup.ToolsetMutex->Release();
    WriteLog(context_, released ? "Released mutex 2" : "Failed to release mutex 2", "", true,
             kWhite);
    startup.GameMutex.reset();
    startup.ToolsetMutex.reset();
  }
  // Cleared for both kinds of start. In the worker, ClaimSharedMutexes sets them again for an
  // internal start, before they are tested.
  startup.GameMutexExisted = false;
  startup.ToolsetMutexExisted = false;

  // Assigning to a joinable std::thread would terminate the process, so the previous worker is
  // joined even if it ended long ago. If it still runs, this blocks until it ends.
  if (worker_.joinable()) worker_.join();
  {
    // Set before the thread starts; otherwise a Wait or running() right after Start could find no
    // run yet.
    MutexLock lock(worker_mutex_);
    worker_running_ = true;
  }
  worker_ = std::thread([this] {
    // Stored before worker_running_ is cleared, so whoever sees the run ended reads this run's
    // result. The last show_buttons_ call comes earlier still, so running() is true inside that
    // callback.
    result_ = UpdateWorker() == 1 ? Result::kGameCurrent : Result::kGameNotUpdated;
    MutexLock lock(worker_mutex_);
    worker_running_ = false;
    worker_ended_.NotifyAll();
  });
  return true;
}

void UpdateRun::Cancel() { context_.flags.AbortFlag = true; }

bool UpdateRun::Wait(std::chrono::milliseconds timeout) {
  // One fixed deadline, so that early wake-ups do not lengthen the wait. After a timeout the flag
  // is read once more, in case the worker ended at the last moment.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  MutexLock lock(worker_mutex_);
  while (worker_running_) {
    if (!worker_ended_.WaitUntil(worker_mutex_, deadline)) return !worker_running_;
  }
  return true;
}

bool UpdateRun::running() {
  MutexLock lock(worker_mutex_);
  return worker_running_;
}

bool UpdateRun::TakeUpdateRunLock() {
  AppContext& context = context_;
  const std::string temp = HostPath(kTempFolder);
  Status status = context.update_run_lock.TryLock(temp);
  if (status.code() == StatusCode::kTimedOut) {
    WriteLog(context, "Another update of this game is running; waiting for it to end.", "", false,
             kWhite);
    // At most 30000 / 500 = 60 further tries. Only the pauses are counted, not the time TryLock
    // takes. A status other than kTimedOut ends the loop at once.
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

int UpdateRun::UpdateWorker() {
  AppContext& context = context_;
  KeyboardState keyboard = context.ui.ReadKeyboard();
  if (keyboard.ctrl_held) context.flags.Debug = true;
  // Taken before the wait for the folder lock, so the time reported at the end includes all
  // waiting and the updater's own update.
  uint64_t start_time = context.clock.NowMilliseconds();
  if (!TakeUpdateRunLock()) {
    show_buttons_(kButtonsIdle);
    return 0;
  }
  // Unlocks on each return below, which means the lock is still held while LaunchGame is called.
  // The return above comes before it, since no lock was taken there.
  struct LockRelease {
    FolderLock& lock;
    ~LockRelease() { lock.Unlock(); }
  } lock_release{context.update_run_lock};

  std::string install_folder;
  ResolveInstallPath(context, install_folder, /*allow_write=*/true, /*quiet=*/false);
  AppendSeparator(install_folder);

  std::string claim;
  ReadRegString(context, SettingsKey(context), "Internet Connect", claim);
  // Shift wins over both settings. Otherwise "1" in either place is enough: a registry value of
  // "0" with Connection=1 in the ini file still makes the claim "1".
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
  // Only the yes or no is used below, to choose the path; local_file is not read again.
  const bool local = procedures_.FindLocalPatchFile(context, version_text, local_file, true);
  // An update that a stopped run left unfinished is finished with or without
  // a connection; the updater's own update comes first as usual (a fixed
  // updater may be what finishes it), but its failure does not keep the game
  // between two versions.
  const bool unfinished = HasUnfinishedPatch();

  // Returns 0, which Start's thread turns into kGameNotUpdated.
  auto end_run = [&] {
    show_buttons_(kButtonsIdle);
    return 0;
  };
  auto self_update = [&](const char* failure_line, const char* failure_detail) {
    if (procedures_.PatchUpdateAutopatcher(context, install_folder)) return true;
    WriteLog(context, failure_line, failure_detail, true, kWhite);
    return false;
  };

  int connected = 0;
  bool online_path = false;
  // The claim skips the test and takes the online path even with a local archive present. Without
  // it, a local archive leads past this self-update straight to the game patch, whether or not the
  // user is connected.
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
    // Offline, with nothing local and nothing unfinished. If autodial is on or unknown, the
    // self-update is still tried, as its network access may bring up a connection. When it
    // succeeds the run goes on with connected still 0, so optional content is skipped.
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

  // Nine retries of 500 ms give a closing game about 4.5 seconds to let go of its mutex.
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
    show_buttons_(kButtonsIdle);
    // ClaimSharedMutexes stores its handles even when the mutexes already existed, so they are
    // dropped here.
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
  // The outcome of the optional content is ignored: the game is already patched, and the run still
  // counts as a success.
  if (connected) {
    uint32_t language = 0;
    std::string language_name;
    ReadTalkTableLanguage(context, install_folder, language);
    GetLanguageName(context, language, language_name);
    procedures_.CheckOptionalContent(context, language_name);
  }
  WriteLog(context, LoadMessage(context, kMsgDone), "", false, kGreen);
  // Closed before LaunchGame, so the started game does not meet handles this run still holds.
  if (startup.InternalStart) CloseMutexHandles();
  show_buttons_(kButtonsFinished);
  if (startup.AutoMode) procedures_.LaunchGame(context);
  return 1;
}

// Drops the handles without calling Release, and does nothing for those already null.
void UpdateRun::CloseMutexHandles() {
  StartupFlags& startup = context_.startup;
  MutexLock lock(startup.handles_mutex);
  startup.GameMutex.reset();
  startup.ToolsetMutex.reset();
}

}  // namespace ravelin

#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/user_interface.h"
#include "platform/clock.h"
#include "platform/code_page.h"
#include "platform/ed25519.h"
#include "platform/files.h"
#include "platform/icmp_echo.h"
#include "platform/mutex.h"
#include "platform/named_mutex.h"
#include "platform/network_state.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/url_cache.h"

namespace ravelin {

enum class InternalModeKind { kNone, kInternal, kInternalDmc };

// What the command line asked for, and the two named mutexes shared with the
// game and its toolset. Written at start-up; afterwards only the mutex fields
// change (an update run releases them, an internal start claims them again).
struct StartupFlags {
  // After a self-update the message that the stub's result word names
  // (kMsgSelfUpdateSucceeded, ...FileMissing, ...BackupFailed, ...CopyFailed);
  // 0 otherwise.
  int StubResultMessage = 0;
  bool LaunchOnClose = false;
  bool AutoMode = false;
  InternalModeKind InternalMode = InternalModeKind::kNone;
  bool InternalStart = false;

  // The handles are touched by the main thread and by an update worker of an
  // internal start; `handles_mutex` keeps them apart.
  Mutex handles_mutex;
  std::unique_ptr<NamedMutex> GameMutex GUARDED_BY(handles_mutex) PT_GUARDED_BY(handles_mutex);
  std::unique_ptr<NamedMutex> ToolsetMutex GUARDED_BY(handles_mutex) PT_GUARDED_BY(handles_mutex);
  std::atomic<bool> GameMutexExisted{false};
  std::atomic<bool> ToolsetMutexExisted{false};
};

// Flags that the main thread and the update worker share without a lock.
struct RunFlags {
  std::atomic<bool> AbortFlag{false};   // asks every long operation to stop
  std::atomic<bool> Debug{false};       // debug lines and the log file; never cleared once set
  std::atomic<bool> UpdateIdle{false};  // the Cancel button acts as Close
};

// The values of the two progress bars. Written by one thread at a time: the
// worker during an update run.
struct ProgressBars {
  ProgressBarState main;
  ProgressBarState detail;
};

// What the main window's initialisation finds out about the installation.
// Written on the main thread before any update run starts, read afterwards.
struct InstallState {
  // The game's record in the machine's registry; chosen at window start.
  std::string GameRegistryKey;
  bool BetaClientInstall = false;
  bool ServerOnlyInstall = false;
  // The language word of patch file names ("English", ..., "beta").
  std::string language_word;
  // Keep downloaded patch archives in "temp". The window's settings menu
  // turns it over on the main thread, also while an update runs.
  std::atomic<bool> keep_patch_files{false};
  // The expansion key files of the game folder as GetEditionTag found them
  // (bit 1 for "xp1.key" ... bit 8 for "xp4.key"); -1 until it first looked.
  // Kept for the process; only the update worker touches it.
  int edition_mask = -1;
};

// What one game patch hands from step to step. Only the update worker
// touches it.
struct PatchState {
  // The bare names of the files the latest extraction wrote, in the order it
  // wrote them; a name written twice is listed twice.
  std::vector<std::string> ExtractedFiles;
  // The file the patch library last announced.
  std::string CurrentPatchedFile;
  // Files the patch library has finished in this run, of the total it
  // announced (1 before any announcement).
  int32_t PatchedFileCount = 0;
  int32_t PatchFileTotal = 1;
  // The whole percentage last put into the window's title.
  int32_t LastShownPatchPercent = 0;
};

// The registry files whose failure the log has told already, so that each
// is told once in the process's life (install/registry_access.h). Guarded
// by `mutex`.
struct RegistryReports {
  Mutex mutex;
  std::set<std::string> reported_files GUARDED_BY(mutex);
};

struct AppContext;

// What the update worker and the threads of the patch version server's
// queries share (net/version_query.h): the request name, one reply slot per
// kind of request, and the bookkeeping that keeps a late answer out of a
// newer query's slot. Every field is guarded by `mutex`.
//
// A query thread is never joined and may outlive the context that started
// it, since it can wait for its answer longer than the caller polls. So it
// holds this state through a shared_ptr, never the context itself, and
// reaches the context (to write its log lines) only through `context`, under
// `mutex`; the context clears `context` when it goes, after a line being
// written has been finished.
struct VersionReplyState {
  Mutex mutex;
  // Null once the context has gone.
  AppContext* context GUARDED_BY(mutex) PT_GUARDED_BY(mutex) = nullptr;

  // The name that the next query asks for.
  std::string VersionRequestName GUARDED_BY(mutex);
  // The answers of the four kinds of request; empty while none is present.
  std::string AutopatcherInfoReply GUARDED_BY(mutex);  // kind 0: the autopatcher manifest
  std::string GameInfoReply GUARDED_BY(mutex);         // kind 1: the game manifest
  std::string SpareInfoReply GUARDED_BY(mutex);        // kind 2: asked by no caller
  std::string OptionalContentReply GUARDED_BY(mutex);  // kind 3: the optional-content manifest

  // Each query gets a number; a slot takes an answer only from the newest
  // query of its kind.
  uint64_t queries_started GUARDED_BY(mutex) = 0;
  uint64_t newest_query[4] GUARDED_BY(mutex) = {};
  // Query threads that have not ended yet; `queries_ended` is signalled
  // whenever one ends.
  int running_queries GUARDED_BY(mutex) = 0;
  ConditionVariable queries_ended;
  // How long a query waits for its answer before it gives up, so that its
  // thread always ends; the callers stop polling well before.
  int receive_timeout_ms GUARDED_BY(mutex) = 10000;
};

// The context's handle on its VersionReplyState: makes it, and cuts the
// state's way back to the context when the context goes.
class VersionReplySlots {
 public:
  explicit VersionReplySlots(AppContext& owner) : state(std::make_shared<VersionReplyState>()) {
    MutexLock lock(state->mutex);
    state->context = &owner;
  }
  ~VersionReplySlots() {
    MutexLock lock(state->mutex);
    state->context = nullptr;
  }
  VersionReplySlots(const VersionReplySlots&) = delete;
  VersionReplySlots& operator=(const VersionReplySlots&) = delete;

  const std::shared_ptr<VersionReplyState> state;
};

// Finds the folder that holds the log file's folder "logs" for a line being
// written: true with the folder, without a trailing separator, in `folder`;
// false when the line goes to no file. Called on the thread that writes the
// line, which may be any; it must write no log line of its own.
using LogFolderFinder = std::function<bool(AppContext& context, std::string& folder)>;

// Everything through which the updater reaches the machine it runs on, handed
// to its context at the start: the program builds the machine's own, a test
// builds fakes, or real ones that keep to its temporary folders. Every
// pointer is required and must outlive the context.
struct AppServices {
  UserInterface* ui = nullptr;
  Clock* clock = nullptr;
  Registry* registry = nullptr;
  ProgramStarter* starter = nullptr;
  UrlCache* url_cache = nullptr;
  IcmpEcho* icmp_echo = nullptr;
  NetworkState* network = nullptr;
  // Where the log file is written while Debug is on; without it, nowhere.
  LogFolderFinder log_folder;
  // The full path of the running updater's executable; empty when unknown.
  std::string program_path;
};

// The process-wide state of the updater, in one object so that a test can
// build a fresh one.
struct AppContext {
  // Throws std::invalid_argument naming a required service that is missing.
  explicit AppContext(const AppServices& services);
  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;

  UserInterface& ui;
  Clock& clock;
  Registry& registry;
  ProgramStarter& starter;
  UrlCache& url_cache;
  IcmpEcho& icmp_echo;
  NetworkState& network;
  const LogFolderFinder log_folder;
  // The full path of the running updater's executable; empty when unknown.
  std::string program_path;

  StartupFlags startup;
  RunFlags flags;
  InstallState install;
  ProgressBars progress;
  RegistryReports registry_reports;
  PatchState patch;

  // The publisher's public keys (core/publisher_keys.h), set at start-up
  // before any update run. Empty: no signature is checked and everything
  // goes as without signatures. With keys, the manifests and the downloads
  // that bring code or game data are taken only with a valid signature by
  // one of them.
  std::vector<Ed25519PublicKey> publisher_keys;
  // With keys: the patch library's checksum ("patchw32.dll") in the
  // autopatcher manifest that this run accepted, in lower case; empty until
  // one was accepted. A patch library is loaded only when it matches. Only
  // the update worker touches it.
  std::string accepted_patch_library_checksum;
  // With keys: the signature message of the file that the last download put
  // in place, fed while its bytes arrived, so that the check of its signature
  // need not read the file again (net/download_signature.h). Only the update
  // worker touches it.
  struct DownloadedFileMessage {
    std::string host_path;
    std::string published_name;
    std::shared_ptr<const Ed25519Verifier> message;
  };
  DownloadedFileMessage downloaded_file_message;

  // Selects the language block of the message catalogue: 0, 200, ... 1600.
  std::atomic<int32_t> LanguageOffset{0};
  // The character set in which the log and the boxes show their texts; set
  // with the game's language.
  std::atomic<CodePage> display_code_page{CodePage::kWestern};

  // The window's configurable links are to be built again from the
  // configuration file: set when the window starts and when the self-update
  // has replaced the file; the window clears it when it rebuilds them.
  std::atomic<bool> links_refresh_pending{false};

  // Held on the game's "temp" folder for the whole of an update run, so that
  // two updaters never work in one game folder at once; the update worker
  // takes and leaves it. The restart stub is handed it when the updater
  // replaces itself, so that nobody comes between them.
  FolderLock update_run_lock;

  // Last, so that it goes first: it waits for a log line that a query
  // thread may be writing, and that line needs every other member.
  VersionReplySlots version_replies{*this};
};

}  // namespace ravelin

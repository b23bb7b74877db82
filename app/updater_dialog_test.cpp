/*
 * Tests the window's logic in two parts: what OnInitDialog decides for different installations,
 * and the path an update run takes from OnUpdate to its result. The game is a temporary
 * installation, the user interface records what it is told to show, and the run's procedures are
 * answered by FakeProcedures. The run works on its own thread, so tests wait with WaitForUpdateRun
 * before they read the recorded calls and log. Time comes from test clocks, which lets waits of
 * many seconds pass at once and lets a test act at an exact moment of them.
 */
#include "app/updater_dialog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/updater_app.h"
#include "core/message_catalogue.h"
#include "core/message_ids.h"
#include "install/registry_access.h"
#include "tests/support/fake_clock.h"
#include "tests/support/installation.h"
#include "tests/support/recording_ui.h"
#include "tests/support/wait_until.h"

namespace ravelin {
namespace {

using Entry = test_support::RecordingUserInterface::LogEntry;
using Box = test_support::RecordingUserInterface::Box;
using test_support::GameFolderOptions;
using test_support::GameKind;

// The log carries the full version. The window's title and label are checked for the base version
// 1.03 instead.
constexpr char kReport[] = "Your game version is: 1.03.51 English\r\n\r\n";

// The procedures of an update run, recorded and answered as a test says.
struct FakeProcedures {
  // The answer of IsUserInternetConnected; a value other than 0 counts as connected.
  int connected = 0;
  // The answer of FindLocalPatchFile, whether it is asked to check or to copy.
  bool local = false;
  bool updater_result = true;
  bool game_result = true;
  // Runs on the worker inside the game patch, so whatever it shares with the test's thread must be
  // atomic or locked.
  std::function<void()> during_game_patch;
  // The game patch asks for the updater's own update (a patch library to
  // fetch) through what the run hands it.
  bool game_patch_updates_autopatcher = false;
  // Filled by the worker without a lock. Tests read it after the run has ended, or when no worker
  // was started.
  std::vector<std::string> calls;
  std::string optional_content_language;
  std::string game_version_text;
  std::string game_install_folder;

  // The procedures capture this object, so it has to outlive the dialog or run that holds them,
  // along with its worker.
  UpdateProcedures Make() {
    UpdateProcedures procedures;
    procedures.IsUserInternetConnected = [this](AppContext&) {
      calls.push_back("IsUserInternetConnected");
      return connected;
    };
    procedures.PatchUpdateAutopatcher = [this](AppContext&, const std::string&) {
      calls.push_back("PatchUpdateAutopatcher");
      return updater_result;
    };
    procedures.PatchUpdateGame = [this](AppContext& context, const std::string& folder,
                                        const std::string& version, bool is_connected,
                                        const AutopatcherUpdate& update_autopatcher) {
      calls.push_back(std::string("PatchUpdateGame ") + (is_connected ? "online" : "offline"));
      game_install_folder = folder;
      game_version_text = version;
      // Goes through the function that the run handed over, not through this object directly; that
      // is what lets a test see which procedure the run passes on.
      if (game_patch_updates_autopatcher) update_autopatcher(context, folder);
      if (during_game_patch) during_game_patch();
      return game_result;
    };
    procedures.FindLocalPatchFile = [this](AppContext&, const std::string&, std::string&,
                                           bool check_only) {
      calls.push_back(check_only ? "FindLocalPatchFile check" : "FindLocalPatchFile copy");
      return local;
    };
    procedures.CheckOptionalContent = [this](AppContext&, const std::string& language) {
      calls.push_back("CheckOptionalContent");
      optional_content_language = language;
      return true;
    };
    procedures.LaunchGame = [this](AppContext&) { calls.push_back("LaunchGame"); };
    return procedures;
  }
};

class UpdaterDialogTest : public ::testing::Test {
 protected:
  // The body runs when the members, the dialog among them, are already built. The installation is
  // therefore attached to the context before a test can call anything on the dialog.
  explicit UpdaterDialogTest(const GameFolderOptions& options = {}) : install_(options) {
    install_.Attach(context_);
  }

  // Initialises a fresh window as the program does at start.
  void Init() { dialog_->OnInitDialog(); }
  // A failed assertion here ends this helper and not the test that called it, so the test's later
  // checks still run.
  void RunUpdate() {
    dialog_->OnUpdate();
    ASSERT_TRUE(dialog_->WaitForUpdateRun(std::chrono::seconds(10)));
  }

  // The order of the members matters: they are destroyed from the last to the first. The dialog
  // goes first and waits for its worker while the procedures, context, clock, user interface and
  // installation it uses still exist.
  test_support::TestInstallation install_;
  test_support::RecordingUserInterface ui_;
  test_support::FakeClock clock_;
  AppContext context_{install_.Services(ui_, clock_)};
  FakeProcedures procedures_;
  std::unique_ptr<UpdaterDialog> dialog_ =
      std::make_unique<UpdaterDialog>(context_, procedures_.Make());
};

// --- Initialisation ---------------------------------------------------------

TEST_F(UpdaterDialogTest, InitialisationOfAnInstalledGame) {
  Init();
  // The report is the whole log: an installation with nothing wrong gives no other line.
  EXPECT_EQ(ui_.log, (std::vector<Entry>{{kReport, kWhite}}));
  EXPECT_EQ(ui_.title, "Ravelin - Your game version is: 1.03 English");
  EXPECT_EQ(ui_.game_version_label, "Your game version is: 1.03 English");
  EXPECT_EQ(ui_.updater_version_label, "Ravelin Version: 1.00");
  EXPECT_EQ(ui_.update_caption, "Update");
  EXPECT_TRUE(ui_.update_enabled);
  EXPECT_EQ(ui_.cancel_caption, "Close");
  EXPECT_FALSE(context_.flags.AbortFlag);
  EXPECT_FALSE(context_.flags.Debug);
  EXPECT_FALSE(dialog_->update_started());
  EXPECT_EQ(context_.install.GameRegistryKey, "SOFTWARE\\Veltrik\\XQ\\Tarsis");
  EXPECT_EQ(context_.install.language_word, "English");
  EXPECT_EQ(context_.LanguageOffset, 0);
  // The missing settings get their defaults; the write tests leave nothing.
  EXPECT_EQ(install_.Setting("Ping Timeout"), "1000");
  EXPECT_EQ(install_.Setting("Debug"), "0");
  EXPECT_EQ(install_.Setting("Internet Connect"), "0");
  EXPECT_EQ(install_.Setting("RebootMessageCount"), "dword:0");
  // The registry test writes this value and deletes it again; the folder test does the same with
  // the file tempupdate.
  EXPECT_EQ(install_.Setting(".temp"), "<missing>");
  EXPECT_FALSE(install_.game().Exists("tempupdate"));
  // The window places itself and takes its skin from the game's own folder,
  // and builds its links afterwards.
  EXPECT_EQ(ui_.skin_folder, install_.folder() + "\\utils\\ravelinskins\\");
  EXPECT_TRUE(context_.links_refresh_pending);
}

TEST_F(UpdaterDialogTest, ATalkTableThatCannotBeOpenedLeavesTheLanguageUnknown) {
  // A folder takes the place of the talk table, so that opening it as a file fails although the
  // name exists.
  std::filesystem::remove(install_.game().Path("dialog.tlk"));
  install_.game().MakeFolder("dialog.tlk");
  Init();
  EXPECT_EQ(ui_.log, (std::vector<Entry>{
                         {"Unable to read language setting from talk table.\r\n", kRed},
                         {"Your game version is: 1.03.51 \r\n\r\n", kWhite},
                     }));
  EXPECT_EQ(context_.install.language_word, "") << "no language word for patch names";
  EXPECT_EQ(ui_.title, "Ravelin - Your game version is: 1.03 ");
  EXPECT_EQ(context_.LanguageOffset, 0) << "English texts";
  // No language number was read, so no font belongs to it and none is asked for.
  EXPECT_TRUE(ui_.fonts_requested.empty());
  EXPECT_TRUE(ui_.update_enabled) << "a client may still update";
  EXPECT_FALSE(context_.flags.AbortFlag);
}

TEST_F(UpdaterDialogTest, ExistingSettingsAreKept) {
  install_.SetSetting("Ping Timeout", "250");
  install_.SetSetting("Internet Connect", "1");
  // Neither "1" nor "2": the value is kept as it stands and Debug stays off.
  install_.SetSetting("Debug", "7");
  install_.SetSetting("Save Downloaded Patch Files", "1");
  Init();
  EXPECT_EQ(install_.Setting("Ping Timeout"), "250");
  EXPECT_EQ(install_.Setting("Internet Connect"), "1");
  EXPECT_EQ(install_.Setting("Debug"), "7");
  EXPECT_FALSE(context_.flags.Debug);
  EXPECT_TRUE(context_.install.keep_patch_files);
}

TEST_F(UpdaterDialogTest, DebugSettingOneTurnsAFrenchInstallationEnglish) {
  // The talk table makes the installation French, whose texts start at offset 200.
  install_.game().WriteFile("dialog.tlk", test_support::TalkTable(1));
  for (const char* setting : {"1", "2"}) {
    test_support::RecordingUserInterface ui;
    AppContext context(install_.Services(ui, clock_));
    install_.Attach(context);
    install_.SetSetting("Debug", setting);
    UpdaterDialog dialog(context, procedures_.Make());
    dialog.OnInitDialog();
    SCOPED_TRACE(setting);
    EXPECT_TRUE(context.flags.Debug);
    // Setting "1" puts the offset back to 0, while "2" turns Debug on and leaves it at 200.
    EXPECT_EQ(context.LanguageOffset, setting == std::string("1") ? 0 : 200);
    // The language word is chosen before the Debug setting is read and is not changed by it, so it
    // stays French even when the texts turn English.
    EXPECT_EQ(context.install.language_word, "French");
  }
}

TEST_F(UpdaterDialogTest, MissingPathIsRecreatedFromTheUpdatersFolder) {
  install_.DeleteValue(install_.game_key(), "Path");
  Init();
  EXPECT_EQ(ui_.log, (std::vector<Entry>{
                         {"SOFTWARE\\Veltrik\\XQ\\Tarsis\\Path registry value not found\r\n", kRed},
                         {"Recreating missing registry information.\r\n", kWhite},
                         {kReport, kWhite}}));
  // The folder is written to the registry before the initialisation adds its separator, so the
  // value has none at its end.
  EXPECT_EQ(install_.Value(install_.game_key(), "Path"), install_.folder());
  EXPECT_TRUE(ui_.update_enabled);
}

TEST_F(UpdaterDialogTest, OutsideTheGameNoUpdateCanStart) {
  // Without this file the updater's own folder no longer counts as a game folder, so the missing
  // path cannot be recreated from it.
  std::filesystem::remove(install_.game().Path("chitin.key"));
  install_.DeleteValue(install_.game_key(), "Path");
  // Automatic mode is on to show that the disabled Update button also holds back the automatic
  // start.
  context_.startup.AutoMode = true;
  Init();
  const Entry kNotInstalled = {"The game is not installed. You must install the game.\r\n", kRed};
  ASSERT_GE(ui_.log.size(), 3u);
  // This first line comes from the path lookup itself; the same text at index 2 comes from the
  // initialisation, once the updater's own folder has been turned down as well.
  EXPECT_EQ(ui_.log[0], kNotInstalled);
  EXPECT_EQ(ui_.log[1],
            (Entry{"SOFTWARE\\Veltrik\\XQ\\Tarsis\\Path registry value not found\r\n", kRed}));
  EXPECT_EQ(ui_.log[2], kNotInstalled);
  EXPECT_TRUE(context_.flags.AbortFlag);
  EXPECT_FALSE(ui_.update_enabled);
  EXPECT_EQ(ui_.cancel_caption, "Close");
  EXPECT_FALSE(dialog_->update_started()) << "no automatic start";
  EXPECT_EQ(install_.Value(install_.game_key(), "Path"), "<missing>");
}

TEST_F(UpdaterDialogTest, WithoutRegistryRightsTheUpdateIsOffered) {
  // Changes to the registry fail from here on while reads still work. The initialisation therefore
  // gets as far as the version report, but leaves the Update button disabled, does not start the
  // automatic update and writes no default settings.
  install_.registry().Fail(test_support::FaultyRegistry::kChange,
                           PosixError("machine.reg", EACCES));
  install_.SetValue(install_.game_key(), "Path", install_.folder() + "\\");
  context_.startup.AutoMode = true;
  Init();
  EXPECT_EQ(ui_.log,
            (std::vector<Entry>{
                {"The game is not installed. You must install the game.\r\n", kRed},
                {"Unable to update registry. You must be an administrator in order to update the "
                 "game.\r\n",
                 kRed},
                {kReport, kWhite}}));
  EXPECT_FALSE(ui_.update_enabled);
  EXPECT_FALSE(dialog_->update_started());
  EXPECT_EQ(install_.Setting("Ping Timeout"), "<missing>") << "nothing is written";
}

TEST_F(UpdaterDialogTest, AnUnwritableGameFolderIsReported) {
  install_.game().MakeFolder("tempupdate");  // in the way of the test file
  Init();
  EXPECT_EQ(ui_.log, (std::vector<Entry>{{"Unable to write to the game directory. You must be an "
                                          "administrator in order to update the game.\r\n",
                                          kRed},
                                         {install_.folder() + "\\tempupdate\r\n", kRed},
                                         {kReport, kWhite}}));
  EXPECT_FALSE(ui_.update_enabled);
  // The registry itself could be written here, but a failed folder test clears the same flag, so
  // the default settings are left out too.
  EXPECT_EQ(install_.Setting("Ping Timeout"), "<missing>");
}

TEST_F(UpdaterDialogTest, StubResultsAndTheAutomaticStart) {
  struct Case {
    int stub_result;
    bool auto_mode;
    bool starts;
  };
  // A successful self-update starts the game's update without automatic mode. A failed one does
  // not start it, but does not hold back automatic mode either.
  const Case kCases[] = {
      {kMsgSelfUpdateSucceeded, false, true},
      {kMsgSelfUpdateFileMissing, false, false},
      {kMsgSelfUpdateFileMissing, true, true},
      {0, true, true},
      {0, false, false},
  };
  for (const Case& c : kCases) {
    test_support::RecordingUserInterface ui;
    AppContext context(install_.Services(ui, clock_));
    install_.Attach(context);
    context.startup.StubResultMessage = c.stub_result;
    context.startup.AutoMode = c.auto_mode;
    UpdaterDialog dialog(context, procedures_.Make());
    dialog.OnInitDialog();
    // Returns at once where no run was started, so the cases need no distinction here.
    dialog.WaitForUpdateRun(std::chrono::seconds(10));
    EXPECT_EQ(dialog.update_started(), c.starts) << c.stub_result << " " << c.auto_mode;
  }
}

TEST_F(UpdaterDialogTest, PendingRestartWarnsAndClosesOnce) {
  // These two files in the game folder make a restart count as pending; the first must still be
  // there after the warning.
  install_.game().WriteFile("RTP0001", "");
  install_.game().WriteFile("RT12", "");
  context_.startup.AutoMode = true;
  context_.startup.LaunchOnClose = true;
  Init();
  EXPECT_EQ(ui_.boxes, (std::vector<Box>{{LoadBaseMessage(kMsgRestartStillPending),
                                          LoadBaseMessage(kMsgRestartBeforePatching),
                                          MessageBoxButtons::kOk}}));
  // The window is placed and skinned before the warning shows.
  std::vector<std::string> order = ui_.order;
  std::erase(order, "log");
  // The order is the reverse of a running game's, where box and end come first, because the
  // restart is checked after placement and skin.
  EXPECT_EQ(order, (std::vector<std::string>{"restore placement", "skin", "box", "end"}));
  EXPECT_EQ(ui_.window_ends, 1);
  EXPECT_TRUE(dialog_->closing());
  // Automatic mode is on, but the closing window keeps the update from starting.
  EXPECT_FALSE(dialog_->update_started());
  EXPECT_EQ(install_.starter().started, (std::vector<std::string>{"launcher.exe"}));
  EXPECT_TRUE(install_.game().Exists("RTP0001"));
}

class InitialisationByKind : public UpdaterDialogTest,
                             public ::testing::WithParamInterface<GameFolderOptions> {
 protected:
  // GetParam can be called before this class's parameter base is built, because googletest keeps
  // the current parameter in static storage.
  InitialisationByKind() : UpdaterDialogTest(GetParam()) {}
};

TEST_P(InitialisationByKind, ReportsTheKindsVersionAndLanguage) {
  Init();
  const GameFolderOptions& options = GetParam();
  ASSERT_FALSE(ui_.log.empty());
  switch (options.kind) {
    case GameKind::kNormal:
      break;
    case GameKind::kBetaClient:
      EXPECT_TRUE(context_.install.BetaClientInstall);
      EXPECT_EQ(context_.install.GameRegistryKey, "SOFTWARE\\Veltrik\\XQ\\BETAClient");
      // German by its talk table; no zarnoth.exe to give a base version.
      EXPECT_EQ(ui_.log.back(), (Entry{"Ihre Spielversion:  beta\r\n\r\n", kWhite}));
      EXPECT_EQ(context_.LanguageOffset, 400);
      break;
    case GameKind::kServerOnly:
      EXPECT_TRUE(context_.install.ServerOnlyInstall);
      EXPECT_EQ(ui_.log.back(), (Entry{"Your game version is: 51 English\r\n\r\n", kWhite}));
      // There is no separate base version for a server, so the title shows the same 51 as the log.
      EXPECT_EQ(ui_.title, "Ravelin - Your game version is: 51 English");
      break;
  }
  EXPECT_TRUE(ui_.update_enabled);
}

INSTANTIATE_TEST_SUITE_P(Kinds, InitialisationByKind,
                         ::testing::Values(GameFolderOptions{.kind = GameKind::kBetaClient,
                                                             .language = 2},
                                           GameFolderOptions{.kind = GameKind::kServerOnly}),
                         [](const ::testing::TestParamInfo<GameFolderOptions>& case_info) {
                           // The text becomes part of the test's name, so it must differ between
                           // the parameters and consist of letters and digits.
                           return case_info.param.kind == GameKind::kBetaClient ? "BetaClient"
                                                                                : "ServerOnly";
                         });

TEST_F(UpdaterDialogTest, AServerWithoutItsLanguageCannotUpdate) {
  test_support::TestInstallation server({.kind = GameKind::kServerOnly});
  test_support::RecordingUserInterface ui;
  AppContext context(server.Services(ui, clock_));
  server.Attach(context);
  // The table stops after its header and holds no language number. A client with an unreadable
  // table may still update, but a server-only installation raises AbortFlag.
  server.game().WriteFile("dialog.tlk", "TLK V3.0");
  UpdaterDialog dialog(context, procedures_.Make());
  dialog.OnInitDialog();
  EXPECT_EQ(ui.log[0], (Entry{"Unable to read language setting from talk table.\r\n", kRed}));
  EXPECT_TRUE(context.flags.AbortFlag);
  EXPECT_FALSE(ui.update_enabled);
}

TEST_F(UpdaterDialogTest, EastAsianFontsAreRequestedAndUsed) {
  struct Case {
    uint32_t language;
    bool font_available;
    int32_t offset;
    bool window_font;
    int log_character_set;
  };
  // Languages 131 and 128 fall back to offset 0 when their font cannot be made. Languages 130 and
  // 129 keep offset 1600 with or without a font, and the window does not take it. The log's
  // character set follows the language in each case, whether or not the font exists.
  const Case kCases[] = {
      {131, true, 1400, true, 128}, {131, false, 0, false, 128},   {128, true, 1000, true, 0},
      {128, false, 0, false, 0},    {130, true, 1600, false, 136}, {129, false, 1600, false, 136},
      {5, true, 1200, false, 238},
  };
  for (const Case& c : kCases) {
    // Written anew in each pass, since the dialog reads the language from this file and the
    // installation is shared by the cases.
    install_.game().WriteFile("dialog.tlk", test_support::TalkTable(c.language));
    test_support::RecordingUserInterface ui;
    ui.fonts_available = c.font_available;
    AppContext context(install_.Services(ui, clock_));
    install_.Attach(context);
    UpdaterDialog dialog(context, procedures_.Make());
    dialog.OnInitDialog();
    SCOPED_TRACE(c.language);
    EXPECT_EQ(context.LanguageOffset, c.offset);
    EXPECT_EQ(context.display_code_page, CodePageOfLanguage(c.offset));
    EXPECT_EQ(ui.window_font_used, c.window_font);
    EXPECT_EQ(ui.log_character_set, c.log_character_set);
    // Language 5 has no font of its own, so none is requested; those from 128 upwards ask for
    // exactly one.
    EXPECT_EQ(ui.fonts_requested.size(), c.language >= 128 ? 1u : 0u);
    EXPECT_EQ(ui.cancel_caption, LoadMessage(context, kMsgClose));
  }
}

// --- The update run ---------------------------------------------------------

TEST_F(UpdaterDialogTest, UpdatePreparesFoldersAndReleasesTheMutexes) {
  UpdaterApp app(context_);
  app.ClaimMutexes();
  // Set by hand, which works because OnInitDialog, which would clear it, is not called. The lines
  // about the mutexes are written in Debug.
  context_.flags.Debug = true;
  RunUpdate();
  EXPECT_TRUE(install_.game().Exists("temp"));
  EXPECT_TRUE(install_.game().Exists("utils/ravelinskins"));
  ASSERT_GE(ui_.log.size(), 2u);
  EXPECT_EQ(ui_.log[0], (Entry{"Released mutex 1\r\n", kYellow}));
  EXPECT_EQ(ui_.log[1], (Entry{"Released mutex 2\r\n", kYellow}));
  // The run has closed the handles as well as released the mutexes, so the game and its toolset
  // could claim them from here on.
  EXPECT_FALSE(context_.startup.GameMutex);
  EXPECT_FALSE(context_.startup.ToolsetMutex);
  EXPECT_FALSE(CreateNamedMutex(kGameMutexName).already_existed);
}

TEST_F(UpdaterDialogTest, UpdateReportsMutexesItDoesNotOwn) {
  // The test owns the game's mutex before the application claims it. The application then holds a
  // handle without ownership, and the run's release of it fails and is logged.
  MutexCreation game = CreateNamedMutex(kGameMutexName);
  UpdaterApp app(context_);
  app.ClaimMutexes();
  ASSERT_TRUE(context_.startup.GameMutexExisted);
  context_.flags.Debug = true;
  RunUpdate();
  ASSERT_GE(ui_.log.size(), 2u);
  EXPECT_EQ(ui_.log[0], (Entry{"Failed to release mutex 1\r\n", kYellow}));
  EXPECT_EQ(ui_.log[1], (Entry{"Released mutex 2\r\n", kYellow}));
  // The run clears both flags when it lets go of the handles, even though the game's mutex is
  // still held by the test.
  EXPECT_FALSE(context_.startup.GameMutexExisted);
  EXPECT_FALSE(context_.startup.ToolsetMutexExisted);
}

TEST_F(UpdaterDialogTest, UpdateStopsWhenTempCannotBeMade) {
  // A file of this name keeps the folder from being made. The run then ends inside Start, on the
  // calling thread.
  install_.game().WriteFile("temp", "a file in the way");
  RunUpdate();
  std::vector<Entry> expected = {{"Unable to create directory: temp\r\n", kRed},
                                 {"The patch has been aborted\r\n", kRed}};
  EXPECT_EQ(ui_.log, expected);
  EXPECT_TRUE(procedures_.calls.empty()) << "no worker started";
  EXPECT_FALSE(context_.flags.UpdateIdle) << "the buttons stay busy";
  // The buttons are still busy and AbortFlag is down, so this press just raises the flag. OnClose
  // takes no notice of either and closes the window with one command.
  dialog_->OnCancel();
  EXPECT_TRUE(context_.flags.AbortFlag);
  EXPECT_EQ(ui_.window_ends, 0);
  dialog_->OnClose();
  EXPECT_EQ(ui_.window_ends, 1) << "a front end that closes the window needs one command";
}

// The run apart from the window: it tells where it ends through the buttons,
// on its worker and before the game starts, and then its result.
TEST_F(UpdaterDialogTest, AnUpdateRunTellsItsEndAndItsResult) {
  struct Case {
    const char* name;
    bool game_result;
    std::vector<std::string> events;
    UpdateRun::Result result;
  };
  const Case kCases[] = {
      {"the game updated", true, {"buttons 2", "LaunchGame"}, UpdateRun::Result::kGameCurrent},
      {"the game not updated", false, {"buttons 0"}, UpdateRun::Result::kGameNotUpdated},
  };
  // Automatic mode makes a successful run start the game, which lets the test see that the buttons
  // change before that.
  context_.startup.AutoMode = true;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeProcedures fakes;
    fakes.connected = 1;
    fakes.game_result = c.game_result;
    std::vector<std::string> events;
    UpdateProcedures procedures = fakes.Make();
    // Replaces the recording procedure so that the game's start and the button states land in the
    // same list and their order can be compared. State 2 is finished, state 0 is idle again.
    procedures.LaunchGame = [&](AppContext&) { events.push_back("LaunchGame"); };
    UpdateRun run(context_, procedures,
                  [&](ButtonState state) { events.push_back("buttons " + std::to_string(state)); });
    EXPECT_EQ(run.result(), UpdateRun::Result::kNone);
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(run.Wait(std::chrono::seconds(10)));
    EXPECT_FALSE(run.running());
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(run.result(), c.result);
  }
}

TEST_F(UpdaterDialogTest, AnUpdateRunThatCannotStartHasNoWorker) {
  install_.game().WriteFile("temp", "a file in the way");
  std::vector<ButtonState> shown;
  UpdateRun run(context_, procedures_.Make(), [&](ButtonState state) { shown.push_back(state); });
  EXPECT_FALSE(run.Start());
  EXPECT_FALSE(run.running());
  // With no worker there is nothing to wait for, so even a timeout of 0 reports that the run has
  // ended.
  EXPECT_TRUE(run.Wait(std::chrono::milliseconds(0)));
  EXPECT_EQ(run.result(), UpdateRun::Result::kNone);
  // A run that fails to start leaves the buttons to its owner and does not call back.
  EXPECT_TRUE(shown.empty());
  EXPECT_TRUE(procedures_.calls.empty());
}

TEST_F(UpdaterDialogTest, ATempFolderLeadingOutOfTheGameIsRefused) {
  test_support::TempFolder outside;
  // The name temp exists and leads to a folder, but through a link to a place outside the game.
  // The run turns it down and then stops as it does when the folder cannot be made.
  std::filesystem::create_directory_symlink(outside.path(), install_.game().Path("temp"));
  RunUpdate();
  std::vector<Entry> expected = {
      {"Refused a folder that leads out of the game folder: temp\r\n", kRed},
      {"Unable to create directory: temp\r\n", kRed},
      {"The patch has been aborted\r\n", kRed}};
  EXPECT_EQ(ui_.log, expected);
  EXPECT_TRUE(procedures_.calls.empty()) << "no worker started";
}

// A patch that a kill left half done and that cannot be finished leaves a
// game of no one version: no update runs on it, also not an automatic one.
TEST_F(UpdaterDialogTest, AnInterruptedPatchThatCannotBeFinishedStopsTheUpdates) {
  // The scripted library takes the patch library's place in the game folder. It answers with the
  // result in finish-result.txt and records the folder it was given in finish-folder.txt.
  std::filesystem::copy_file(RAVELIN_SCRIPTED_LIBRARY, install_.game().Path("Patchw32.dll"));
  install_.game().WriteFile("finish-result.txt", "22");
  context_.startup.AutoMode = true;
  Init();
  // The library gets the folder without the separator that the initialisation keeps at its end.
  EXPECT_EQ(install_.game().ReadFile("finish-folder.txt"), install_.folder());
  ASSERT_GE(ui_.log.size(), 2u);
  EXPECT_EQ(ui_.log[0], (Entry{"A game update that was stopped midway could not be finished or "
                               "undone.\r\n",
                               kRed}));
  EXPECT_EQ(ui_.log[1], (Entry{"Failure Renaming File\r\n", kRed}));
  EXPECT_TRUE(context_.flags.AbortFlag);
  EXPECT_FALSE(ui_.update_enabled);
  EXPECT_FALSE(dialog_->update_started()) << "no automatic start";
}

TEST_F(UpdaterDialogTest, CtrlHeldTurnsDebugOnForTheRun) {
  // The key is read when the run starts. OnInitDialog is not called here, so it is not what turns
  // Debug on.
  ui_.keyboard.ctrl_held = true;
  install_.game().MakeFolder("logs");
  RunUpdate();
  EXPECT_TRUE(context_.flags.Debug);
  EXPECT_FALSE(install_.game().ReadFile("logs/qkupdateLog.txt").empty());
}

// The record's "Path" changed after the window's start, and the registry
// cannot take the repair when the run starts (its disk is full): the run
// says so, leaves the record as it stands and is told to stop. Until the
// procedures' next check it goes on with the registered folder, where the
// talk table is not found.
TEST_F(UpdaterDialogTest, ARunWhoseRecordCannotBeRepairedIsToldToStop) {
  Init();
  const std::string moved = install_.folder() + "-old";
  install_.SetValue(install_.game_key(), "Path", moved);
  const Status kDiskFull = PosixError(install_.registry_folder() + "/machine.reg.tmp", ENOSPC);
  // The fault is limited to writing this one value, so the rest of the run can still use the
  // registry.
  install_.registry().Fail(test_support::FaultyRegistry::kSet, kDiskFull, install_.game_key(),
                           "Path");
  ui_.log.clear();
  // Ctrl turns Debug on for the run, which brings the yellow lines into the expected log.
  ui_.keyboard.ctrl_held = true;
  procedures_.connected = 1;
  RunUpdate();
  EXPECT_EQ(
      ui_.log,
      (std::vector<Entry>{
          {"Running autopatcher from: " + install_.folder() + "\r\n", kRed},
          {"Registry path: " + moved + "\r\n", kRed},
          {"Unable to use the registry: " + kDiskFull.message() + "\r\n", kRed},
          {"Run path differs from registry path. Couldn't update path info in registry\r\n", kRed},
          {"User is connected.\r\n", kYellow},
          {"PatchUpdateAutopatcher returned success.Connection Detected. No local patch "
           "file.\r\n",
           kYellow},
          {"PatchUpdateGame starting...\r\n", kYellow},
          {"PatchUpdateGame success.\r\n", kYellow},
          {"Time taken to patch game 0:00:00\r\n", kGreen},
          {"Unable to read language setting from talk table.\r\n", kRed},
          {"File not found.\r\n", kRed},
          {"Done\r\n", kGreen}}));
  EXPECT_TRUE(context_.flags.AbortFlag);
  // The run has raised AbortFlag, but the recorded procedures do not look at it, so the patch is
  // still called and gets the registered folder with a separator added.
  EXPECT_EQ(procedures_.game_install_folder, moved + "\\");
  EXPECT_EQ(install_.Value(install_.game_key(), "Path"), moved);
}

// An update that a stopped run left unfinished is finished offline too; when
// connected, the updater's own update comes first as usual (a fixed updater
// may be what finishes it), and its failure does not stop the finishing.
TEST_F(UpdaterDialogTest, AnUnfinishedUpdateIsFinishedAfterTheUpdatersOwnUpdate) {
  // The claim "1" skips the connection test and counts as online. Offline, the updater's own
  // update and the optional content are both left out, yet the game patch still runs to finish
  // what was begun.
  const struct {
    int connected;
    const char* claim;
    std::vector<std::string> calls;
  } kCases[] = {
      {0, "0", {"FindLocalPatchFile check", "IsUserInternetConnected", "PatchUpdateGame offline"}},
      {1,
       "0",
       {"FindLocalPatchFile check", "IsUserInternetConnected", "PatchUpdateAutopatcher",
        "PatchUpdateGame online", "CheckOptionalContent"}},
      {0,
       "1",
       {"FindLocalPatchFile check", "PatchUpdateAutopatcher", "PatchUpdateGame online",
        "CheckOptionalContent"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.connected) + " claim " + c.claim);
    test_support::TestInstallation install;
    test_support::RecordingUserInterface ui;
    AppContext context(install.Services(ui, clock_));
    install.Attach(context);
    install.SetSetting("Internet Connect", c.claim);
    // This record in the game folder marks an update as unfinished. Without it, a failed update of
    // the updater ends the run before the game patch.
    install.game().WriteFile(kUnfinishedPatchRecord, "archive=a.zip\nlocal=0\nfrom=1.03\n");
    FakeProcedures procedures;
    procedures.connected = c.connected;
    procedures.updater_result = false;  // the patch host is down
    UpdaterDialog dialog(context, procedures.Make());
    dialog.OnUpdate();
    ASSERT_TRUE(dialog.WaitForUpdateRun(std::chrono::seconds(10)));
    EXPECT_EQ(procedures.calls, c.calls);
    const test_support::RecordingUserInterface::LogEntry kGoingOn = {
        "The game update that was stopped before its end is finished all the same.\r\n", kWhite};
    // The line is written when the updater's own update was tried and failed, which takes a
    // connection or the claim of one. The offline case does not try it and has no line.
    EXPECT_EQ(std::count(ui.log.begin(), ui.log.end(), kGoingOn),
              c.connected || c.claim == std::string("1") ? 1 : 0);
  }
}

// One update run per game folder: a second one waits a while for the first
// to end, goes on when it does, and otherwise stops with a red line before
// anything of the run.
TEST_F(UpdaterDialogTest, OneUpdateRunPerGameFolder) {
  for (bool other_ends : {false, true}) {
    SCOPED_TRACE(other_ends ? "the other run ends" : "the other run goes on");
    test_support::TestInstallation install;
    test_support::RecordingUserInterface ui;
    test_support::FakeClock clock;
    AppContext context(install.Services(ui, clock));
    install.Attach(context);
    // The run's lock is taken on this folder, so it has to exist before the test can hold the lock
    // in the name of another run.
    install.game().MakeFolder("temp");
    auto other = std::make_unique<FolderLock>();
    ASSERT_TRUE(other->TryLock(install.game().Path("temp")).ok());
    if (other_ends) {
      // The hook runs after each sleep of the test clock, on the waiting worker. It drops the
      // other lock as soon as the clock has reached 10 seconds.
      clock.after_sleep = [&](uint64_t now) {
        if (now >= 10000) other.reset();
      };
    }
    FakeProcedures procedures;
    bool locked_during_run = false;
    procedures.during_game_patch = [&] {
      // Tried from inside the run: a timeout means that the folder is locked, and by then the
      // other holder has let go, so the lock is the run's own.
      locked_during_run =
          FolderLock().TryLock(install.game().Path("temp")).code() == StatusCode::kTimedOut;
    };
    UpdaterDialog dialog(context, procedures.Make());
    dialog.OnUpdate();
    ASSERT_TRUE(dialog.WaitForUpdateRun(std::chrono::seconds(10)));

    const Entry kWaiting{"Another update of this game is running; waiting for it to end.\r\n",
                         kWhite};
    const Entry kStopped{"Another update of this game is running. Try again once it has ended.\r\n",
                         kRed};
    EXPECT_EQ(std::count(ui.log.begin(), ui.log.end(), kWaiting), 1);
    EXPECT_EQ(std::count(ui.log.begin(), ui.log.end(), kStopped), other_ends ? 0 : 1);
    if (other_ends) {
      // The lock is tried again every 500 ms, so 20 sleeps reach the 10000 ms at which the other
      // run ends.
      EXPECT_EQ(clock.sleeps(), 20);
      EXPECT_TRUE(locked_during_run);
      EXPECT_TRUE(dialog.game_is_current());
      EXPECT_TRUE(FolderLock().TryLock(install.game().Path("temp")).ok()) << "let go at the end";
    } else {
      // The wait is bounded: the run gives up after as many sleeps as polls fit into the waiting
      // time, before it calls one of its procedures.
      EXPECT_EQ(clock.sleeps(), static_cast<int>(kUpdateRunLockWaitMs / kUpdateRunLockPollMs));
      EXPECT_TRUE(procedures.calls.empty());
      EXPECT_TRUE(context.flags.UpdateIdle);
      EXPECT_TRUE(ui.update_enabled) << "the player may try again";
    }
  }
}

// The game patch reaches the updater's own update through the run's table
// of procedures, so that it is the same one the run uses.
TEST_F(UpdaterDialogTest, TheGamePatchFetchesTheLibraryThroughTheRunsProcedures) {
  // With a local file and a connection the run skips its own call of PatchUpdateAutopatcher. The
  // one entry of it in the list therefore comes from the game patch.
  procedures_.local = true;
  procedures_.connected = 1;
  procedures_.game_patch_updates_autopatcher = true;
  RunUpdate();
  EXPECT_EQ(procedures_.calls,
            (std::vector<std::string>{"FindLocalPatchFile check", "IsUserInternetConnected",
                                      "PatchUpdateGame online", "PatchUpdateAutopatcher",
                                      "CheckOptionalContent"}));
}

// The branches of an update run, from the connection claim to the end.
TEST_F(UpdaterDialogTest, RunBranches) {
  enum Autodial { kNotFound, kOn, kOff };
  struct Case {
    const char* name;
    const char* setting;  // "Internet Connect"
    const char* ini;      // zarnoth.ini; nullptr: none
    bool shift;
    int connected;
    bool local;
    Autodial autodial;
    bool updater_result;
    std::vector<std::string> calls;
    std::vector<std::string> debug_lines;
    bool current;
  };
  // Looking for a local patch file is the first call in each case, and it is made as a check
  // without a copy.
  const std::string kLocalCheck = "FindLocalPatchFile check";
  // A claimed connection, from the setting, the INI file or Shift, skips the connection test. When
  // connected, the updater's own update comes first, unless a local file exists and the connection
  // was not merely claimed. Offline, a local file is patched without the optional content. With no
  // local file, the autodial setting decides: when off, the run ends; when on or unknown, the
  // updater's update is tried, and its failure ends the run.
  const std::vector<Case> kCases = {
      {"claim from the settings, with a local file",
       "1",
       nullptr,
       false,
       0,
       true,
       kNotFound,
       true,
       {kLocalCheck, "PatchUpdateAutopatcher", "PatchUpdateGame online", "CheckOptionalContent"},
       {"User claims they are always connected, so we assume they are.",
        "PatchUpdateAutopatcher returned success.Connection Detected. No local patch file.",
        "PatchUpdateGame starting...", "PatchUpdateGame success."},
       true},
      {"claim from the game's INI file in any case",
       "0",
       "[config]\r\nconnection = 1\r\n",
       false,
       0,
       false,
       kOff,
       true,
       {kLocalCheck, "PatchUpdateAutopatcher", "PatchUpdateGame online", "CheckOptionalContent"},
       {"User claims they are always connected, so we assume they are.",
        "PatchUpdateAutopatcher returned success.Connection Detected. No local patch file.",
        "PatchUpdateGame starting...", "PatchUpdateGame success."},
       true},
      {"shift claims a connection",
       "0",
       "[Config]\r\nConnection=0\r\n",
       true,
       0,
       false,
       kOff,
       false,
       {kLocalCheck, "PatchUpdateAutopatcher"},
       {"User claims they are always connected, so we assume they are.",
        "PatchUpdateAutopatcher returned failure.Connection Detected. No local patch file."},
       false},
      {"connected, no local file",
       "0",
       nullptr,
       false,
       1,
       false,
       kOff,
       true,
       {kLocalCheck, "IsUserInternetConnected", "PatchUpdateAutopatcher", "PatchUpdateGame online",
        "CheckOptionalContent"},
       {"User is connected.",
        "PatchUpdateAutopatcher returned success.Connection Detected. No local patch file.",
        "PatchUpdateGame starting...", "PatchUpdateGame success."},
       true},
      {"connected with a local file skips the updater",
       "0",
       nullptr,
       false,
       1,
       true,
       kOff,
       true,
       {kLocalCheck, "IsUserInternetConnected", "PatchUpdateGame online", "CheckOptionalContent"},
       {"User is connected.", "PatchUpdateGame starting...", "PatchUpdateGame success."},
       true},
      {"offline with a local file",
       "0",
       nullptr,
       false,
       0,
       true,
       kOff,
       true,
       {kLocalCheck, "IsUserInternetConnected", "PatchUpdateGame offline"},
       {"User is not connected.", "PatchUpdateGame starting...", "PatchUpdateGame success."},
       true},
      {"offline, autodial unknown",
       "0",
       nullptr,
       false,
       0,
       false,
       kNotFound,
       false,
       {kLocalCheck, "IsUserInternetConnected", "PatchUpdateAutopatcher"},
       {"User is not connected.", "Unable to detect user's autodialer setting.",
        "PatchUpdateAutopatcher failed."},
       false},
      {"offline, autodial unknown, updater current",
       "0",
       nullptr,
       false,
       0,
       false,
       kNotFound,
       true,
       {kLocalCheck, "IsUserInternetConnected", "PatchUpdateAutopatcher",
        "PatchUpdateGame offline"},
       {"User is not connected.", "Unable to detect user's autodialer setting.",
        "PatchUpdateGame starting...", "PatchUpdateGame success."},
       true},
      {"offline, autodial on",
       "0",
       nullptr,
       false,
       0,
       false,
       kOn,
       false,
       {kLocalCheck, "IsUserInternetConnected", "PatchUpdateAutopatcher"},
       {"User is not connected.", "User's autodialer is enabled.",
        "PatchUpdateAutopatcher returned failure.Not connected. No local patch file."},
       false},
      {"offline, autodial off",
       "0",
       nullptr,
       false,
       0,
       false,
       kOff,
       true,
       {kLocalCheck, "IsUserInternetConnected"},
       {"User is not connected.", "User's autodialer is disabled."},
       false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own installation, because the settings, the INI file and the autodial
    // value of one case would otherwise reach the next.
    test_support::TestInstallation install;
    test_support::RecordingUserInterface ui;
    ui.keyboard.shift_held = c.shift;
    AppContext context(install.Services(ui, clock_));
    install.Attach(context);
    context.flags.Debug = true;
    install.SetSetting("Internet Connect", c.setting);
    if (c.ini) install.game().WriteFile("zarnoth.ini", c.ini);
    // For kNotFound the value is left unset, which is the case the run logs as unable to detect.
    if (c.autodial != kNotFound) {
      ASSERT_TRUE(context.registry
                      .SetValue(RegistryRoot::kCurrentUser,
                                "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
                                "EnableAutodial", RegistryValue::Dword(c.autodial == kOn ? 1 : 0))
                      .ok());
    }
    FakeProcedures procedures;
    procedures.connected = c.connected;
    procedures.local = c.local;
    procedures.updater_result = c.updater_result;
    UpdaterDialog dialog(context, procedures.Make());
    dialog.OnUpdate();
    ASSERT_TRUE(dialog.WaitForUpdateRun(std::chrono::seconds(10)));
    EXPECT_EQ(procedures.calls, c.calls);
    std::vector<std::string> debug_lines;
    for (const Entry& entry : ui.log) {
      // Cuts off the line end of two characters, so that the table can hold the bare texts.
      std::string text = entry.text.substr(0, entry.text.size() - 2);
      // Yellow marks the Debug lines. Those about the mutexes are left out, since they are written
      // whichever branch the run takes.
      if (entry.colour == kYellow && !text.starts_with("Released mutex") &&
          !text.starts_with("Failed to release"))
        debug_lines.push_back(text);
    }
    EXPECT_EQ(debug_lines, c.debug_lines);
    EXPECT_EQ(dialog.game_is_current(), c.current);
    EXPECT_EQ(ui.cancel_caption, "Close");
    EXPECT_EQ(ui.update_enabled, !c.current) << "finished, or idle to try again";
  }
}

TEST_F(UpdaterDialogTest, ASuccessfulRunReportsItsTimeAndFinishes) {
  procedures_.connected = 1;
  // The clock moves while the game is being patched: 3909000 ms are 3909 seconds, which is 1 hour,
  // 5 minutes and 9 seconds.
  procedures_.during_game_patch = [&] { clock_.Advance(3909000); };
  RunUpdate();
  const std::vector<Entry>& log = ui_.log;
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], (Entry{"Time taken to patch game 1:05:09\r\n", kGreen}));
  EXPECT_EQ(log.back(), (Entry{"Done\r\n", kGreen}));
  EXPECT_EQ(procedures_.optional_content_language, "English");
  // The patch gets the folder with its separator and, below, the full version text, not the base
  // version.
  EXPECT_EQ(procedures_.game_install_folder, install_.folder() + "\\");
  EXPECT_EQ(procedures_.game_version_text, "1.03.51");
  EXPECT_FALSE(ui_.update_enabled);
  EXPECT_EQ(ui_.cancel_caption, "Close");
  EXPECT_TRUE(context_.flags.UpdateIdle);
  EXPECT_TRUE(dialog_->game_is_current());
  // Automatic mode is off, so a successful run does not start the game.
  EXPECT_EQ(std::count(procedures_.calls.begin(), procedures_.calls.end(), "LaunchGame"), 0);
}

TEST_F(UpdaterDialogTest, AutomaticModeLaunchesTheGameAfterASuccessfulRun) {
  context_.startup.AutoMode = true;
  procedures_.connected = 1;
  RunUpdate();
  EXPECT_EQ(procedures_.calls.back(), "LaunchGame");
}

TEST(TimeTakenTest, FieldsTakeTheirPlacesOnce) {
  // The digits 00, 11 and 22 mark the places of hours, minutes and seconds.
  const std::string kTemplate = "Time taken to patch game 00:11:22";
  struct Case {
    uint64_t milliseconds;
    const char* text;
  };
  // The values are chosen to look like the marks. 1325 seconds are 22 minutes and 5 seconds, and
  // that 22 must not be replaced again as the seconds' mark; likewise 11 hours must not be taken
  // for the minutes' mark. Hours are not padded and may have three digits, and a part of a second
  // is dropped: 59999 ms give 59.
  const Case kCases[] = {
      {3909000, "Time taken to patch game 1:05:09"},
      {1325000, "Time taken to patch game 0:22:05"},
      {999, "Time taken to patch game 0:00:00"},
      {11 * 3600000 + 22 * 1000, "Time taken to patch game 11:00:22"},
      {100 * 3600000 + 59 * 60000 + 59999, "Time taken to patch game 100:59:59"},
  };
  for (const Case& c : kCases) EXPECT_EQ(TimeTakenText(kTemplate, c.milliseconds), c.text);
  // A translation may order the fields its own way.
  EXPECT_EQ(TimeTakenText("22-11-00", 3909000), "09-05-1");
}

TEST_F(UpdaterDialogTest, CancelOnceStopsTheRunTwiceClosesTheWindow) {
  procedures_.connected = 1;
  std::atomic<bool> patching{false};
  // Waits until `done` holds, at most 30 s: a test that fails ends.
  auto await = [](const auto& done) { test_support::WaitUntil(done, std::chrono::seconds(30)); };
  // Holds the worker inside the game patch until Cancel raises AbortFlag, so that the press surely
  // falls into a running update.
  procedures_.during_game_patch = [&] {
    patching = true;
    await([&] { return context_.flags.AbortFlag.load(); });
  };
  // A patch that was stopped reports failure, which brings the buttons back to idle instead of
  // finished.
  procedures_.game_result = false;
  dialog_->OnUpdate();
  await([&] { return patching.load(); });
  // The wait gives no result of its own, so the flag is checked here before the test relies on a
  // run in progress.
  ASSERT_TRUE(patching) << "the run reached the game's patch";
  dialog_->OnCancel();
  ASSERT_TRUE(dialog_->WaitForUpdateRun(std::chrono::seconds(10)));
  EXPECT_EQ(ui_.window_ends, 0) << "the first press only stops the run";
  EXPECT_TRUE(ui_.update_enabled) << "back to idle, ready to try again";
  // The run has ended and the buttons are idle, so this press is no longer a request to stop and
  // closes the window.
  dialog_->OnCancel();
  EXPECT_EQ(ui_.window_ends, 1);
  dialog_->OnCancel();
  EXPECT_EQ(ui_.window_ends, 1) << "the close procedure runs once";
}

// A clock that lets the game hold its mutex for a while.
class HoldingClock : public Clock {
 public:
  HoldingClock(uint64_t hold_for, MutexCreation held)
      : hold_for_(hold_for), held_(std::move(held)) {}
  uint64_t NowMilliseconds() override { return now_; }
  // No real time passes: the call moves the clock on and, once the holding time is reached, drops
  // the handle in the same step. The next attempt to claim the mutex then finds it free.
  void Sleep(uint32_t milliseconds) override {
    now_ += milliseconds;
    if (now_ >= hold_for_) held_.handle.reset();
  }
  uint64_t now() const { return now_; }

 private:
  // The worker moves the time on while the test's thread may read it.
  std::atomic<uint64_t> now_{0};
  uint64_t hold_for_;
  MutexCreation held_;
};

TEST_F(UpdaterDialogTest, AnInternalStartWaitsForTheGameToLetGo) {
  struct Case {
    uint64_t held_for;
    bool updated;
    uint64_t waited;
  };
  // The run tries again every 500 ms and stops waiting at 4500 ms. A mutex freed at 4500 is still
  // caught by the last attempt; one held until 4600 is not, and the run gives up with the clock at
  // 4500.
  const Case kCases[] = {{0, true, 0}, {3000, true, 3000}, {4500, true, 4500}, {4600, false, 4500}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.held_for);
    // For a holding time of 0 no mutex is created at all, so the first attempt succeeds without a
    // sleep.
    HoldingClock clock(c.held_for, c.held_for ? CreateNamedMutex(kGameMutexName) : MutexCreation{});
    test_support::RecordingUserInterface ui;
    AppContext context(install_.Services(ui, clock));
    install_.Attach(context);
    // Set by hand because no command line is read here. They make the run claim the mutexes itself
    // instead of finding them claimed at the start.
    context.startup.InternalStart = true;
    context.startup.InternalMode = InternalModeKind::kInternal;
    FakeProcedures procedures;
    procedures.connected = 1;
    UpdaterDialog dialog(context, procedures.Make());
    dialog.OnUpdate();
    ASSERT_TRUE(dialog.WaitForUpdateRun(std::chrono::seconds(10)));
    EXPECT_EQ(clock.now(), c.waited);
    EXPECT_EQ(dialog.game_is_current(), c.updated);
    if (c.updated) {
      EXPECT_TRUE(ui.boxes.empty());
      EXPECT_FALSE(context.startup.GameMutex) << "closed at the end of the run";
    } else {
      EXPECT_EQ(ui.boxes, (std::vector<Box>{{LoadBaseMessage(kMsgGameProgramsRunning),
                                             LoadBaseMessage(kMsgPatchingSystemCaption),
                                             MessageBoxButtons::kOk}}));
      // Giving up counts as a run that did not update the game: the buttons return to idle and the
      // player can try again.
      EXPECT_TRUE(ui.update_enabled);
      EXPECT_EQ(
          std::count(procedures.calls.begin(), procedures.calls.end(), "PatchUpdateGame online"),
          0);
    }
    EXPECT_FALSE(context.startup.GameMutex) << "the run lets go of its handles";
    EXPECT_FALSE(context.startup.ToolsetMutex);
  }
}

// Holds the update worker in the sleep of the fake clock that ends at `at`
// until the test lets it go on, so that the test can act "meanwhile".
class PauseInSleep {
 public:
  // The hook keeps a pointer to this object, so the object must stay in place until the worker no
  // longer sleeps on the clock.
  PauseInSleep(test_support::FakeClock& clock, uint64_t at) {
    clock.after_sleep = [this, at](uint64_t now) {
      if (now != at) return;
      std::unique_lock lock(mutex_);
      paused_ = true;
      changed_.notify_all();
      // The wait gives up the lock, so GoOn can take it. The limit of 10 seconds lets the worker
      // go on when a failed test does not release it.
      changed_.wait_for(lock, std::chrono::seconds(10), [this] { return go_on_; });
    };
  }
  bool WaitUntilPaused() {
    std::unique_lock lock(mutex_);
    // paused_ stays true once set, so it makes no difference whether the worker pauses before or
    // after this call.
    return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return paused_; });
  }
  void GoOn() {
    // The flag is changed under the lock, so the change cannot fall between the worker's check of
    // it and the start of its wait.
    std::lock_guard lock(mutex_);
    go_on_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool paused_ = false;
  bool go_on_ = false;
};

TEST_F(UpdaterDialogTest, CancelOrCloseEndsTheWaitForTheGameAtOnce) {
  const Entry kAbortLine = {"UpdateWorker user abort detected while waiting for the game.\r\n",
                            kYellow};
  for (int presses : {1, 2}) {
    SCOPED_TRACE(presses == 1 ? "Cancel" : "Cancel, then Close");
    MutexCreation game = CreateNamedMutex(kGameMutexName);
    ASSERT_TRUE(game.handle && game.handle->owned());
    test_support::FakeClock clock;
    // The attempts are 500 ms apart, so the worker stops in its second sleep, in the middle of the
    // wait for the game. Declared before the dialog, the object also outlives the worker that it
    // holds.
    PauseInSleep pause(clock, 1000);
    test_support::RecordingUserInterface ui;
    AppContext context(install_.Services(ui, clock));
    install_.Attach(context);
    context.startup.InternalStart = true;
    context.startup.InternalMode = InternalModeKind::kInternal;
    context.flags.Debug = true;
    FakeProcedures procedures;
    procedures.connected = 1;
    UpdaterDialog dialog(context, procedures.Make());
    dialog.OnUpdate();

    ASSERT_TRUE(pause.WaitUntilPaused());
    // The first press raises AbortFlag; a second one finds it raised and closes the window while
    // the worker is still paused.
    for (int press = 0; press < presses; ++press) dialog.OnCancel();
    // The window's end lets go of the mutexes; that must not wait for the
    // game.
    bool lock_free = context.startup.handles_mutex.try_lock();
    if (lock_free) context.startup.handles_mutex.unlock();
    EXPECT_TRUE(lock_free) << "the handles' lock is not held while the worker sleeps";
    // Called only when the lock was free; otherwise the test would block here on the paused
    // worker. The temporary application shares nothing with the dialog but the context.
    if (lock_free) UpdaterApp(context).ReleaseMutexes();
    pause.GoOn();
    ASSERT_TRUE(dialog.WaitForUpdateRun(std::chrono::seconds(10)));

    // The worker was paused at 1000 ms, so an unchanged clock shows that it saw the abort before
    // sleeping again.
    EXPECT_EQ(clock.NowMilliseconds(), 1000u) << "no further sleep after the abort";
    // One press leaves the window open and two presses end it once.
    EXPECT_EQ(ui.window_ends, presses - 1);
    EXPECT_TRUE(ui.boxes.empty());
    // The list stops before the game patch: the wait for the game comes after the updater's own
    // update, and the abort ends the run there.
    EXPECT_EQ(procedures.calls,
              (std::vector<std::string>{"FindLocalPatchFile check", "IsUserInternetConnected",
                                        "PatchUpdateAutopatcher"}));
    EXPECT_EQ(ui.log.back(), kAbortLine);
    EXPECT_EQ(std::count(ui.log.begin(), ui.log.end(), kAbortLine), 1);
    EXPECT_FALSE(dialog.game_is_current());
    EXPECT_TRUE(ui.update_enabled) << "idle again: Update may be pressed once more";
    EXPECT_EQ(ui.cancel_caption, "Close");
    EXPECT_FALSE(context.startup.GameMutex);
    EXPECT_FALSE(context.startup.ToolsetMutex);
    EXPECT_FALSE(context.startup.GameMutexExisted);
    // The toolset's mutex was free for the run to claim, so it is the one that would show a handle
    // left behind.
    EXPECT_FALSE(CreateNamedMutex(kToolsetMutexName).already_existed) << "nothing left held";
    EXPECT_TRUE(game.handle->owned()) << "the game keeps its mutex";
  }
}

}  // namespace
}  // namespace ravelin

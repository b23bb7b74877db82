#include "core/event_log.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/support/fake_clock.h"
#include "tests/support/installation.h"
#include "tests/support/installed_game_test.h"
#include "tests/support/recording_ui.h"
#include "tests/support/temp_folder.h"

namespace ravelin {
namespace {

using Entry = test_support::RecordingUserInterface::LogEntry;

// Debug starts off here, as in the program; the tests that need it turn it on.
class EventLogTest : public test_support::InstalledGameTest {
 protected:
  EventLogTest() { context_.flags.Debug = false; }
  std::string LogFile() const { return game_.ReadFile("logs/qkupdateLog.txt"); }

  const test_support::TempFolder& game_ = install_.game();
};

// Each case writes one line into a fresh log with a "logs" folder present.
TEST_F(EventLogTest, FilterColoursAndFileLines) {
  struct Case {
    bool debug_on;
    bool debug_line;
    Colour colour;
    std::vector<Entry> shown;
    std::string file;
  } cases[] = {
      // Debug off: debug lines vanish, nothing is ever written to the file.
      {false, true, kWhite, {}, ""},
      {false, false, kRed, {{"Checksum failed: temp\\a.zip\r\n", kRed}}, ""},
      // Debug on: white debug lines turn yellow; only colour 255 gets "!!".
      {true,
       true,
       kWhite,
       {{"Checksum failed: temp\\a.zip\r\n", kYellow}},
       "Checksum failed: temp\\a.zip\r\n"},
      {true,
       false,
       kWhite,
       {{"Checksum failed: temp\\a.zip\r\n", kWhite}},
       "Checksum failed: temp\\a.zip\r\n"},
      {true,
       false,
       kRed,
       {{"Checksum failed: temp\\a.zip\r\n", kRed}},
       "!!Checksum failed: temp\\a.zip\r\n"},
      {true,
       true,
       kRed,
       {{"Checksum failed: temp\\a.zip\r\n", kRed}},
       "!!Checksum failed: temp\\a.zip\r\n"},
      {true,
       false,
       254,
       {{"Checksum failed: temp\\a.zip\r\n", 254}},
       "Checksum failed: temp\\a.zip\r\n"},
      {true,
       false,
       kGreen,
       {{"Checksum failed: temp\\a.zip\r\n", kGreen}},
       "Checksum failed: temp\\a.zip\r\n"},
  };
  for (const Case& c : cases) {
    test_support::TestInstallation install;
    const test_support::TempFolder& game = install.game();
    game.MakeFolder("logs");
    test_support::RecordingUserInterface ui;
    AppContext context(install.Services(ui, clock_));
    install.Attach(context);
    context.flags.Debug = c.debug_on;
    WriteLog(context, "Checksum failed: ", "temp\\a.zip", c.debug_line, c.colour);
    SCOPED_TRACE(::testing::Message()
                 << "debug " << c.debug_on << " line " << c.debug_line << " colour " << c.colour);
    EXPECT_EQ(ui.log, c.shown);
    EXPECT_EQ(game.ReadFile("logs/qkupdateLog.txt"), c.file);
    EXPECT_EQ(game.Exists("logs/qkupdateLog.txt"), c.debug_on);
    EXPECT_EQ(ui.hidden_lines, c.shown.empty() ? 1 : 0)
        << "a line not shown is noted, so that the log's thumb keeps in step";
  }
}

TEST_F(EventLogTest, FileGrowsByAppendingAndEveryLineEndIsCrLf) {
  game_.MakeFolder("logs");
  game_.WriteFile("logs/qkupdateLog.txt", "earlier run\r\n");
  context_.flags.Debug = true;
  // The text brings its own CR LF, which is kept, and the line's own end follows it, hence the
  // blank line in the expected file.
  WriteLog(context_, "Your game version is: 1.03.51 English\r\n", "", false, kWhite);
  WriteLog(context_, "line one\nline two", "", true, kWhite);
  // An empty red line still leaves its mark: "!!" is put in front before text and detail are
  // added.
  WriteLog(context_, "", "", false, kRed);
  EXPECT_EQ(LogFile(),
            "earlier run\r\n"
            "Your game version is: 1.03.51 English\r\n\r\n"
            "line one\r\nline two\r\n"
            "!!\r\n");
}

TEST_F(EventLogTest, MissingLogsFolderIsNeverCreated) {
  context_.flags.Debug = true;
  WriteLog(context_, "shown anyway", "", false, kWhite);
  EXPECT_EQ(ui_.log, (std::vector<Entry>{{"shown anyway\r\n", kWhite}}));
  EXPECT_FALSE(game_.Exists("logs"));
}

// The logger always asks for "logs" in small letters, so the line can arrive here only if the path
// is matched without regard to case.
TEST_F(EventLogTest, LogsFolderIsFoundInAnyLetterCase) {
  game_.MakeFolder("LOGS");
  context_.flags.Debug = true;
  WriteLog(context_, "x", "", false, kWhite);
  EXPECT_EQ(game_.ReadFile("LOGS/qkupdateLog.txt"), "x\r\n");
}

TEST_F(EventLogTest, UnwritableLogFileDropsOnlyTheFileLine) {
  game_.MakeFolder("logs/qkupdateLog.txt");  // a folder where the file should be
  context_.flags.Debug = true;
  WriteLog(context_, "still shown", "", false, kRed);
  EXPECT_EQ(ui_.log, (std::vector<Entry>{{"still shown\r\n", kRed}}));
}

// The log file's folder is looked up without a word: a "Path" that must be
// recreated costs the file its line, never a line of its own in the log.
TEST_F(EventLogTest, FindingTheLogFolderWritesNothing) {
  game_.MakeFolder("logs");
  install_.DeleteValue(install_.game_key(), "Path");
  context_.flags.Debug = true;
  WriteLog(context_, "first", "", false, kWhite);
  WriteLog(context_, "second", "", false, kWhite);
  EXPECT_EQ(ui_.log, (std::vector<Entry>{{"first\r\n", kWhite}, {"second\r\n", kWhite}}));
  // The first line was lost while the value was being recreated; the second call found it in place
  // and reached the file.
  EXPECT_EQ(LogFile(), "second\r\n");
  EXPECT_EQ(install_.Value(install_.game_key(), "Path"), game_.path());
}

// Finding the log file's folder reads the game's record; only a "Path" that
// differs from the updater's folder makes it write there. So a registry that
// refuses every change still gets the lines into the file, while a repair it
// refuses costs the file its line and stops the update.
TEST_F(EventLogTest, TheLogFileNeedsNoRightToChangeTheRegistry) {
  struct Case {
    const char* name;
    bool refuse_changes;
    bool registered_with_separator;
    std::string file;
    bool abort;
    bool path_repaired;
  };
  const Case kCases[] = {
      {"registered as it stands, changes refused", true, false, "line\r\n", false, false},
      {"registered otherwise, changes refused", true, true, "", true, false},
      {"registered otherwise, repaired on the way", false, true, "line\r\n", false, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    test_support::TestInstallation install;
    install.game().MakeFolder("logs");
    const std::string registered = install.folder() + (c.registered_with_separator ? "\\" : "");
    install.SetValue(install.game_key(), "Path", registered);
    if (c.refuse_changes) {
      install.registry().Fail(test_support::FaultyRegistry::kChange,
                              PosixError(install.registry_folder() + "/machine.reg.lock", EACCES));
    }
    test_support::RecordingUserInterface ui;
    AppContext context(install.Services(ui, clock_));
    install.Attach(context);
    context.flags.Debug = true;
    WriteLog(context, "line", "", false, kWhite);
    EXPECT_EQ(ui.log, (std::vector<Entry>{{"line\r\n", kWhite}}));
    EXPECT_EQ(install.game().ReadFile("logs/qkupdateLog.txt"), c.file);
    EXPECT_EQ(context.flags.AbortFlag, c.abort);
    EXPECT_EQ(install.Value(install.game_key(), "Path"),
              c.path_repaired ? install.folder() : registered);
  }
}

// The file goes into the "logs" folder of whatever folder the context's
// services name for it, and nowhere when they name none.
TEST_F(EventLogTest, TheServicesNameTheLogFilesFolder) {
  test_support::TempFolder elsewhere;
  elsewhere.MakeFolder("logs");
  game_.MakeFolder("logs");
  struct Case {
    const char* name;
    LogFolderFinder finder;
    std::string file;
  };
  const Case kCases[] = {
      {"another folder",
       [&](AppContext&, std::string& folder) {
         folder = elsewhere.path();
         return true;
       },
       "line\r\n"},
      {"a finder that finds none",
       [&](AppContext&, std::string& folder) {
         folder = elsewhere.path();
         return false;
       },
       ""},
      {"no finder", nullptr, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::remove(elsewhere.Path("logs/qkupdateLog.txt").c_str());
    test_support::RecordingUserInterface ui;
    AppServices services = install_.Services(ui, clock_);
    services.log_folder = c.finder;
    AppContext context(services);
    install_.Attach(context);
    context.flags.Debug = true;
    WriteLog(context, "line", "", false, kWhite);
    EXPECT_EQ(ui.log, (std::vector<Entry>{{"line\r\n", kWhite}}));
    EXPECT_EQ(elsewhere.ReadFile("logs/qkupdateLog.txt"), c.file);
    EXPECT_FALSE(game_.Exists("logs/qkupdateLog.txt"));
  }
}

// Without the game beside the updater there is no log file.
TEST_F(EventLogTest, NoLogFileOutsideTheGame) {
  game_.MakeFolder("logs");
  // Removing this one file is enough: "logs" is still there, yet no line goes into it.
  std::remove(game_.Path("chitin.key").c_str());
  context_.flags.Debug = true;
  WriteLog(context_, "shown", "", false, kWhite);
  EXPECT_EQ(ui_.log, (std::vector<Entry>{{"shown\r\n", kWhite}}));
  EXPECT_FALSE(game_.Exists("logs/qkupdateLog.txt"));
}

// The log view keeps its thumb in step for every call (ui/rules/log_scroll.h):
// a hidden debug line reaches the front end as such, between the lines shown.
TEST_F(EventLogTest, FilteredDebugLineIsNotedAsHidden) {
  WriteLog(context_, "a", "", false, kWhite);
  WriteLog(context_, "hidden", "", true, kWhite);
  WriteLog(context_, "b", "", false, kWhite);
  EXPECT_EQ(ui_.log, (std::vector<Entry>{{"a\r\n", kWhite}, {"b\r\n", kWhite}}));
  EXPECT_EQ(ui_.hidden_lines, 1);
}

TEST_F(EventLogTest, WriteLogMessageUsesTheLanguagesTableEntry) {
  // The language is looked up at each call, so changing the offset affects the next line and
  // leaves the one already shown in German.
  context_.LanguageOffset = 400;
  WriteLogMessage(context_, 2101, "xq_pc_german_from103_to104.zip", false, kGreen);
  context_.LanguageOffset = 0;
  WriteLogMessage(context_, 2101, "a.zip", false, kGreen);
  // The literal is split after \xFC because a hex escape takes in every hex digit that follows,
  // and the next letter, "f", is one.
  std::vector<Entry> expected = {{"Pr\xFC"
                                  "fsumme korrekt: xq_pc_german_from103_to104.zip\r\n",
                                  kGreen},
                                 {"Checksum passed: a.zip\r\n", kGreen}};
  EXPECT_EQ(ui_.log, expected);
}

TEST_F(EventLogTest, FileErrorCausesAreRedDebugLines) {
  // The table of texts covers 0 to 14, so 14 and 15 test both sides of its upper end. A negative
  // code also has to take the numbered form instead of indexing the table.
  struct Case {
    int cause;
    std::string line;
  } cases[] = {
      {0, "No error.\r\n"},
      {2, "File not found.\r\n"},
      {5, "Access Denied.\r\n"},
      {7, "Remove current directory.\r\n"},
      {11, "Sharing Violation.\r\n"},
      {13, "Disk Full.\r\n"},
      {14, "End of File.\r\n"},
      {15, "File Open Error Number: 15\r\n"},
      {-3, "File Open Error Number: -3\r\n"},
  };
  context_.flags.Debug = true;
  for (const Case& c : cases) {
    ui_.log.clear();
    LogFileErrorCause(context_, c.cause);
    EXPECT_EQ(ui_.log, (std::vector<Entry>{{c.line, kRed}})) << c.cause;
  }
  // With Debug off the call returns before it chooses a text, so even a known cause leaves no
  // line.
  context_.flags.Debug = false;
  ui_.log.clear();
  LogFileErrorCause(context_, 2);
  EXPECT_TRUE(ui_.log.empty());
}

}  // namespace
}  // namespace ravelin

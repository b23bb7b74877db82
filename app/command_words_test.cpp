#include "app/command_words.h"

#include <gtest/gtest.h>

#include "core/message_ids.h"

namespace ravelin {
namespace {

struct Expected {
  int stub_result;
  bool auto_mode;
  bool launch_on_close;
  InternalModeKind internal_mode;
};

struct Case {
  const char* argument_zero;
  const char* argument_text;
  Expected expected;
};

constexpr InternalModeKind kNone = InternalModeKind::kNone;
constexpr InternalModeKind kInternal = InternalModeKind::kInternal;
constexpr InternalModeKind kInternalDmc = InternalModeKind::kInternalDmc;

TEST(CommandWordsTest, StartUpFlagsFromTheCommandLine) {
  const Case cases[] = {
      // A normal start, and what a user or shortcut passes.
      {"ravelin.exe", "", {0, false, false, kNone}},
      {"ravelin.exe", "-auto", {0, true, true, kNone}},
      {"ravelin.exe", "-AUTO", {0, true, true, kNone}},
      {"ravelin.exe", "-autox", {0, false, false, kNone}},
      {"ravelin.exe", "-launch", {0, false, true, kNone}},
      {"ravelin.exe", "junk", {0, false, false, kNone}},
      // First word -auto, rest "-launch -x": the rest matches nothing.
      {"ravelin.exe", "-auto -launch -x", {0, true, true, kNone}},
      {"ravelin.exe", "-launch -x", {0, false, true, kNone}},
      {"ravelin.exe", "-x -launch", {0, false, true, kNone}},
      {"ravelin.exe", "  -launch  ", {0, false, true, kNone}},  // first word empty, rest "-launch"
      {"ravelin.exe", "x   -auto  ", {0, true, true, kNone}},
      // The stub's restarts: program name, result word, switch word.
      {"ravelin.exe", "success -auto", {kMsgSelfUpdateSucceeded, true, true, kNone}},
      {"ravelin.exe", "success -launch", {kMsgSelfUpdateSucceeded, false, true, kNone}},
      {"ravelin.exe", "success -internal", {kMsgSelfUpdateSucceeded, false, false, kNone}},
      {"ravelin.exe", "success junk", {kMsgSelfUpdateSucceeded, false, false, kNone}},
      {"ravelin.exe", "failure1 -auto", {kMsgSelfUpdateFileMissing, true, true, kNone}},
      {"ravelin.exe", "failure2", {kMsgSelfUpdateBackupFailed, false, false, kNone}},
      {"ravelin.exe", "FAILURE3 x", {kMsgSelfUpdateCopyFailed, false, false, kNone}},
      // The result words are tested in order, each against both words.
      {"ravelin.exe", "failure1 success", {kMsgSelfUpdateSucceeded, false, false, kNone}},
      {"ravelin.exe", "failure3 failure2", {kMsgSelfUpdateBackupFailed, false, false, kNone}},
      // The game's starts put the option in argument zero.
      {"-internal", "", {0, true, true, kInternal}},
      {"-INTERNALDMC", "", {0, true, true, kInternalDmc}},
      {"-internal", "-auto", {0, true, true, kNone}},
      {"-internaldmc", "-launch", {0, true, true, kInternalDmc}},
      {"-internalx", "", {0, false, false, kNone}},
  };
  for (const Case& c : cases) {
    StartupFlags flags;
    ReadCommandWords({c.argument_zero, c.argument_text}, flags);
    SCOPED_TRACE(std::string(c.argument_zero) + " | " + c.argument_text);
    EXPECT_EQ(flags.StubResultMessage, c.expected.stub_result);
    EXPECT_EQ(flags.AutoMode, c.expected.auto_mode);
    EXPECT_EQ(flags.LaunchOnClose, c.expected.launch_on_close);
    EXPECT_EQ(flags.InternalMode, c.expected.internal_mode);
    EXPECT_EQ(flags.InternalStart, c.expected.internal_mode != kNone);
  }
}

TEST(CommandWordsTest, SplitsAtTheFirstSpaceAndTrims) {
  struct SplitCase {
    const char* text;
    const char* first;
    const char* rest;
  } cases[] = {
      {"", "", ""},
      {"-auto", "-auto", "-auto"},
      {"\t-auto\t", "\t-auto\t", "\t-auto\t"},  // no space: both untrimmed
      {"a b c", "a", "b c"},
      {" -auto", "", "-auto"},
      {"x\t \t-launch\t", "x", "-launch"},
  };
  for (const SplitCase& c : cases) {
    CommandWords words = SplitCommandWords(c.text);
    EXPECT_EQ(words.first_word, c.first) << "[" << c.text << "]";
    EXPECT_EQ(words.rest, c.rest) << "[" << c.text << "]";
  }
}

TEST(CommandWordsTest, DoubleByteTextNeverEqualsAWord) {
  // "-auto" with a Shift-JIS character in front: the trail byte 'A' must not
  // be taken for a letter of the word.
  EXPECT_FALSE(
      EqualsCommandWord("\x83"
                        "A-auto",
                        "-auto"));
  EXPECT_TRUE(EqualsCommandWord("-Auto", "-auto"));
  EXPECT_FALSE(EqualsCommandWord("-aut", "-auto"));
}

}  // namespace
}  // namespace ravelin

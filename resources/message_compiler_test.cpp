// message_compiler as the build runs it, over the real message files with one
// line changed at a time: the names that en.txt gives the messages become the
// constants of the header, and a broken name stops the build at its line.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/run_command.h"
#include "tests/support/temp_folder.h"

namespace ravelin {
namespace {

// Runs the built message compiler as a child process and checks its exit status, its printed
// output and the two files it writes. A test describes at most one changed line; the fixture
// copies that message file into a temporary folder with the line replaced, builds the command line
// from the copy and the untouched sources, and runs it. Expected error positions are worked out
// from the source text rather than written into the tests, so adding lines to a message file does
// not break them.
const std::string kMessages = RAVELIN_MESSAGES_DIR;

// Binary mode keeps the bytes as they are, so a changed copy differs from its source in the
// replaced line alone.
std::string ReadSource(const std::string& file) {
  std::ifstream in(kMessages + "/" + file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One of the message files, `old_line` replaced by `new_line`.
struct ChangedFile {
  std::string file;  // "en.txt", "strings.txt", ...
  // The whole line without its newline. The search adds "\n", so a text that stops short of the
  // line's end is not found.
  std::string old_line;
  std::string new_line;
};

// Each test gets its own fixture and so its own folder, but the runs within one test share it.
class MessageCompilerTest : public ::testing::Test {
 protected:
  // Runs the compiler with the message files of the source tree, `change`
  // written into a copy of its file first.
  test_support::CommandResult Compile(const ChangedFile& change = {}) {
    // A default `change` has an empty file name, which matches no message file, so every path then
    // points into the source tree.
    std::string strings = SourceOrChanged("strings.txt", change);
    std::string command =
        std::string(RAVELIN_MESSAGE_COMPILER) + " " + table_ + " " + header_ + " " + strings;
    // The order of the blocks is the order of the compiler's arguments: it takes the first as
    // English, the one that must carry names.
    std::istringstream blocks(RAVELIN_MESSAGE_BLOCKS);  // "1252:en 1252:fr ..."
    for (std::string block; blocks >> block;) {
      size_t colon = block.find(':');
      // Keeps the colon with the code page: "1252:en" gives "1252:" and then the path for
      // "en.txt".
      command += " " + block.substr(0, colon + 1) +
                 SourceOrChanged(block.substr(colon + 1) + ".txt", change);
    }
    // The compiler reports errors on stderr; merging it into stdout lets the tests compare the
    // message through `output`.
    return test_support::RunCommand(command + " 2>&1");
  }

  // Where `change` sits: its copy's path and line number.
  std::string Where(const ChangedFile& change) const {
    // The line number is taken from the source file and holds for the copy too, because one line
    // replaces one line.
    return folder_.Path(change.file) + ":" + std::to_string(LineOf(change.file, change.old_line));
  }

  static int LineOf(const std::string& file, const std::string& line) {
    std::string text = ReadSource(file);
    size_t at = text.find(line + "\n");
    int number = 1;
    for (size_t i = 0; i < at && i < text.size(); ++i) number += text[i] == '\n';
    return number;
  }

  std::string SourceOrChanged(const std::string& file, const ChangedFile& change) {
    if (file != change.file) return kMessages + "/" + file;
    std::string text = ReadSource(file);
    size_t at = text.find(change.old_line + "\n");
    if (at == std::string::npos) {
      // A non-fatal failure: the test is marked failed with the missing line, and the run goes on
      // with the unchanged file.
      ADD_FAILURE() << "not in " << file << ": " << change.old_line;
      return kMessages + "/" + file;
    }
    // Only the old text is replaced; the newline that the search matched stays in place.
    text.replace(at, change.old_line.size(), change.new_line);
    folder_.WriteFile(file, text);
    return folder_.Path(file);
  }

  // Must be declared before the two paths below, whose initialisers call it; members are
  // initialised in order of declaration.
  test_support::TempFolder folder_;
  std::string table_ = folder_.Path("message_table.cpp");
  std::string header_ = folder_.Path("message_ids.h");
};

TEST_F(MessageCompilerTest, NamesEveryMessageInTheHeader) {
  test_support::CommandResult run = Compile();
  ASSERT_EQ(run.status, 0) << run.output;
  // Output includes stderr, so a successful run must print nothing at all.
  EXPECT_EQ(run.output, "");
  std::string header = folder_.ReadFile("message_ids.h");
  // The trailing comment in the header repeats the quoted text as the message file writes it, so
  // \r\n and \" are expected there as visible escapes, not as control characters.
  for (const char* line : {
           "inline constexpr int kMsgAbort = 2000;  // \"Abort\"\n",
           "inline constexpr int kMsgPatchAborted = 2057;  // \"The patch has been aborted\"\n",
           "inline constexpr int kMsgNewFileExists = 2028;  // \"New File Already Exists\"\n",
           "inline constexpr int kMsgDiskFull = 2065;  // \"Insufficient disk space available to "
           "update the game.\\r\\nYou need approximately <000> of disk space available to "
           "update.\"\n",
           "inline constexpr int kMsgPackageInstalled = 2153;  // \"The new package "
           "\\\"<filename>\\\" has been installed.\"\n",
           "inline constexpr int kMsgDone = 2158;  // \"Done\"\n",
           "inline constexpr int kMsgSocketsStartFailedPlain = 103;  // \"Windows sockets "
           "initialization failed.\"\n",
       }) {
    EXPECT_NE(header.find(line), std::string::npos) << line;
  }
  size_t names = 0;
  for (size_t at = header.find("inline constexpr int kMsg"); at != std::string::npos;
       at = header.find("inline constexpr int kMsg", at + 1)) {
    ++names;
  }
  // Ids 2000 to 2158 make 159 messages, and strings.txt adds one. Translations add no constants.
  EXPECT_EQ(names, 159u + 1u);  // every message and the plain string
  EXPECT_NE(folder_.ReadFile("message_table.cpp").find("kBuiltinJapanese"), std::string::npos);
}

TEST_F(MessageCompilerTest, RefusesABrokenNameAtItsLineAndWritesNothing) {
  // The same valid line is broken in several ways, so each case reaches a different check of the
  // parser.
  const std::string aborted = "2057 kMsgPatchAborted \"The patch has been aborted\"";
  struct Case {
    ChangedFile change;
    std::string why;
  } cases[] = {
      {{"en.txt", aborted, "2057 \"The patch has been aborted\""}, "message 2057 has no name"},
      {{"en.txt", aborted, "2057 kMsgPatchAborted"}, "expected: ID kMsgName \"text\""},
      {{"en.txt", aborted, "2057 kMsgpatchAborted \"The patch has been aborted\""},
       "name kMsgpatchAborted is not of the form kMsgCamelCase"},
      {{"en.txt", aborted, "2057 PatchAborted \"The patch has been aborted\""},
       "name PatchAborted is not of the form kMsgCamelCase"},
      {{"en.txt", aborted, "2057 kMsg \"The patch has been aborted\""},
       "name kMsg is not of the form kMsgCamelCase"},
      {{"en.txt", aborted, "2057 kMsgPatch_Aborted \"The patch has been aborted\""},
       "name kMsgPatch_Aborted is not of the form kMsgCamelCase"},
      {{"de.txt", "2000 \"Abbrechen\"", "2000 kMsgAbort \"Abbrechen\""},
       "name kMsgAbort in a translation: only the English file names messages"},
      {{"strings.txt", "103 kMsgSocketsStartFailedPlain \"Windows sockets initialization failed.\"",
        "103 \"Windows sockets initialization failed.\""},
       "message 103 has no name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change.new_line);
    test_support::CommandResult run = Compile(c.change);
    EXPECT_EQ(run.status, 1);
    // Comparing the whole output also proves that the compiler stops at the first error and prints
    // one line.
    EXPECT_EQ(run.output, Where(c.change) + ": " + c.why + "\n");
    // The compiler writes its outputs only after reading every file, so an error in any of them
    // leaves neither output behind.
    EXPECT_FALSE(folder_.Exists("message_ids.h"));
    EXPECT_FALSE(folder_.Exists("message_table.cpp"));
  }
}

TEST_F(MessageCompilerTest, RefusesANameGivenTwiceNamingTheFirst) {
  // The line of the first use, which the second error must name. Changing the line of 2036 does
  // not move it.
  const int new_file_exists =
      LineOf("en.txt", "2028 kMsgNewFileExists \"New File Already Exists\"");

  // 2036 repeats the text of 2028, which makes taking its name an easy slip.
  ChangedFile again_in_english{"en.txt",
                               "2036 kMsgNewFileExistsDuplicate \"New File Already Exists\"",
                               "2036 kMsgNewFileExists \"New File Already Exists\""};
  test_support::CommandResult run = Compile(again_in_english);
  EXPECT_EQ(run.status, 1);
  // Both positions lie in the copy of en.txt, since the clash is within one file.
  EXPECT_EQ(run.output, Where(again_in_english) + ": name kMsgNewFileExists already given at " +
                            folder_.Path("en.txt:") + std::to_string(new_file_exists) + "\n");

  // strings.txt is read first, so its names are taken before the messages'.
  ChangedFile taken_by_plain_string{
      "strings.txt", "103 kMsgSocketsStartFailedPlain \"Windows sockets initialization failed.\"",
      "103 kMsgNewFileExists \"Windows sockets initialization failed.\""};
  run = Compile(taken_by_plain_string);
  EXPECT_EQ(run.status, 1);
  // Here en.txt is unchanged and read from the source tree, while the earlier use is in the copy
  // of strings.txt. The error is reported at the later reading, in en.txt.
  EXPECT_EQ(run.output, kMessages + "/en.txt:" + std::to_string(new_file_exists) +
                            ": name kMsgNewFileExists already given at " +
                            Where(taken_by_plain_string) + "\n");
  EXPECT_FALSE(folder_.Exists("message_ids.h"));
}

}  // namespace
}  // namespace ravelin

/*
 * Checks the registry store through the hive files it leaves on disk, as well as through its own
 * answers. Nearly every test opens a registry on a temporary folder, changes or reads values, and
 * then compares the bytes of `machine.reg` or queries the values back. Some tests start from a
 * file written beforehand, so that parsing is checked apart from writing. Two tests fork child
 * processes that open the same folder, to check that writers do not lose each other's changes and
 * that readers see complete hives. The last one covers only how the default folder is chosen.
 */
#include "platform/registry.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/support/temp_folder.h"

namespace ravelin {
namespace {

using test_support::TempFolder;

// Veltrik and XQ are never set by name in most tests; they exist only because this longer path was
// created below them.
constexpr char kKey[] = "SOFTWARE\\Veltrik\\XQ\\Tarsis";
constexpr auto kMachine = RegistryRoot::kLocalMachine;

// `Path` is set twice, so the file must show one line with the later text, still ahead of the key
// that was created in between. The expected bytes are exact, so key order, blank lines and digit
// case are part of what is checked.
TEST(RegistryTest, WritesTheExportFormatAndReadsItBack) {
  TempFolder folder;
  auto registry = OpenHiveRegistry(folder.path() + "/hives");
  ASSERT_TRUE(
      registry->SetValue(kMachine, kKey, "Path", RegistryValue::String("C:\\Games\\\"X\"")).ok());
  ASSERT_TRUE(registry
                  ->SetValue(kMachine, std::string(kKey) + "\\Ravelin", "RebootMessageCount",
                             RegistryValue::Dword(10))
                  .ok());
  ASSERT_TRUE(registry->SetValue(kMachine, kKey, "Path", RegistryValue::String("D:\\Tarsis")).ok());
  // A quoted text has to fit on one line, so a text with a line break is stored as hex(1) instead.
  // The ten characters of this one become eleven bytes: 0d,0a is the break and the last 00 is the
  // terminator.
  ASSERT_TRUE(registry
                  ->SetValue(RegistryRoot::kCurrentUser, "Software", "Multi",
                             RegistryValue::String("two\r\nlines"))
                  .ok());

  // Backslashes are doubled inside quotes, and a dword takes eight lower-case digits, so 10
  // becomes 0000000a. Each key block ends with a blank line.
  EXPECT_EQ(folder.ReadFile("hives/machine.reg"),
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltrik\\XQ\\Tarsis]\r\n"
            "\"Path\"=\"D:\\\\Tarsis\"\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltrik\\XQ\\Tarsis\\Ravelin]\r\n"
            "\"RebootMessageCount\"=dword:0000000a\r\n\r\n");
  // Each root has a file of its own, so the value set under the current user must not show up in
  // `machine.reg`.
  EXPECT_EQ(folder.ReadFile("hives/user.reg"),
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_CURRENT_USER\\Software]\r\n"
            "\"Multi\"=hex(1):74,77,6f,0d,0a,6c,69,6e,65,73,00\r\n\r\n");

  RegistryValue value;
  // Key and value names match without regard to ASCII letter case, while the file keeps the
  // spelling they were first written with.
  ASSERT_TRUE(registry->QueryValue(kMachine, "software\\VELTRIK\\xq\\tarsis", "PATH", value).ok());
  EXPECT_EQ(value, RegistryValue::String("D:\\Tarsis"));
  ASSERT_TRUE(registry->QueryValue(RegistryRoot::kCurrentUser, "Software", "Multi", value).ok());
  EXPECT_EQ(value, RegistryValue::String("two\r\nlines"));
}

TEST(RegistryTest, ReadsWhatAnEditorExports) {
  TempFolder folder;
  // This input differs from what the store writes itself: a UTF-8 byte-order mark, bare LF line
  // ends, a comment line, a hex value continued after a backslash, and upper-case dword digits.
  // The parser has to accept all of them.
  folder.WriteFile("machine.reg",
                   "\xEF\xBB\xBFWindows Registry Editor Version 5.00\n\n"
                   "; a comment\n"
                   "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\n"
                   "@=\"default\"\n"
                   "\"Bytes\"=hex:01,02,\\\n"
                   "  ff\n"
                   "\"Number\"=dword:FFFFFFFF\n");
  auto registry = OpenHiveRegistry(folder.path());
  RegistryValue value;
  ASSERT_TRUE(registry->QueryValue(kMachine, "SOFTWARE\\A", "", value).ok());
  EXPECT_EQ(value, RegistryValue::String("default"));
  ASSERT_TRUE(registry->QueryValue(kMachine, "SOFTWARE\\A", "Bytes", value).ok());
  // The continued line joins the first one, giving the three bytes 01 02 ff. Binary data gets no
  // terminator, unlike a text.
  EXPECT_EQ(value, (RegistryValue{kRegistryBinary, "\x01\x02\xff"}));
  ASSERT_TRUE(registry->QueryValue(kMachine, "SOFTWARE\\A", "Number", value).ok());
  // The largest dword must survive without being cut or taken as negative.
  EXPECT_EQ(value, RegistryValue::Dword(0xFFFFFFFF));
}

TEST(RegistryTest, TellsAMissingKeyFromAMissingValue) {
  TempFolder folder;
  auto registry = OpenHiveRegistry(folder.path());
  RegistryValue value;
  // Pairs the code with the message, because both failures share kNotFound and only the message
  // tells a missing key from a missing value.
  auto missing = [](const Status& status) { return std::pair(status.code(), status.message()); };
  const auto no_key = std::pair(StatusCode::kNotFound, "key not found: " + std::string(kKey));
  const auto no_value = std::pair(StatusCode::kNotFound, std::string("value not found: Path"));
  EXPECT_EQ(missing(registry->QueryValue(kMachine, kKey, "Path", value)), no_key);
  EXPECT_EQ(missing(registry->DeleteValue(kMachine, kKey, "Path")), no_key);
  EXPECT_EQ(missing(registry->OpenKey(kMachine, kKey)), no_key);
  // Failed reads and a failed delete must not create the hive file as a side effect.
  EXPECT_FALSE(folder.Exists("machine.reg"));

  ASSERT_TRUE(
      registry
          ->SetValue(kMachine, std::string(kKey) + "\\Ravelin", "Debug", RegistryValue::String("0"))
          .ok());
  // The parent of a created key exists too.
  EXPECT_EQ(missing(registry->QueryValue(kMachine, kKey, "Path", value)), no_value);
  // The same call gave the key error above; now that a key exists below `kKey`, only the value is
  // missing.
  EXPECT_EQ(missing(registry->DeleteValue(kMachine, kKey, "Path")), no_value);
  EXPECT_TRUE(registry->OpenKey(kMachine, kKey).ok());
  EXPECT_TRUE(registry->OpenKey(kMachine, std::string(kKey) + "\\ravelin").ok());
  // `SOFTWARE\Velt` is the beginning of an existing path as text, but not a key of its own. A
  // parent must match up to a backslash, not just by its first characters.
  EXPECT_EQ(missing(registry->QueryValue(kMachine, "SOFTWARE\\Velt", "Path", value)),
            std::pair(StatusCode::kNotFound, std::string("key not found: SOFTWARE\\Velt")));

  // Deleting the last value of a key leaves the key in place, so the next query reports a missing
  // value and not a missing key.
  EXPECT_TRUE(registry->DeleteValue(kMachine, std::string(kKey) + "\\Ravelin", "debug").ok());
  EXPECT_EQ(
      missing(registry->QueryValue(kMachine, std::string(kKey) + "\\Ravelin", "Debug", value)),
      std::pair(StatusCode::kNotFound, std::string("value not found: Debug")));
}

// The bytes of a UTF-16 hive, as registry editors write it: the byte-order
// mark FF FE, then the text in UTF-16LE.
std::string Utf16Hive(std::u16string_view text) {
  std::string bytes = "\xFF\xFE";
  // The low byte goes first, so U+00C9 becomes C9 00. A character beyond 16 bits is already two
  // units in the literal: U+1D11E is D834 DD1E and gives 34 D8 1E DD.
  for (char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

// A change reads the hive before it writes, so a parse fault has to stop it there. Otherwise the
// part read before the fault would replace the whole file and the rest would be lost.
TEST(RegistryTest, AHiveThatDoesNotParseIsNeverRewritten) {
  struct Case {
    std::string contents;
    // The middle of the message; the test puts the file's path before it and the advice to fix or
    // remove the file after it.
    const char* complaint;
  };
  const Case kCases[] = {
      {"Not a hive\r\n", "line 1 does not parse: the first line is not a hive header"},
      {"REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"x\"=dword:123456789\r\n",
       "line 4 does not parse: a dword is not 1-8 hex digits"},
      {"REGEDIT4\r\n\"x\"=\"y\"\r\n", "line 2 does not parse: a value stands before the first key"},
      {"REGEDIT4\r\n[HKEY_CURRENT_USER\\A]\r\n",
       "line 2 does not parse: the key is not under HKEY_LOCAL_MACHINE"},
      {"REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"x\"=\"unterminated\r\n",
       "line 3 does not parse: a text value is not quoted"},
      {"REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"x\"=hex:1,zz\r\n",
       "line 3 does not parse: a hex value has a bad byte"},
      // UTF-16 that is damaged: cut off in the middle of a character, a
      // surrogate without its partner, a text in hex form that is not UTF-16.
      {Utf16Hive(u"REGEDIT4\r\n") + "x",
       "line 2 does not parse: the text is not UTF-16: the number of bytes is odd"},
      {Utf16Hive(
           u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"x\"=\"") +
           "\x3D\xD8" + Utf16Hive(u"\"\r\n").substr(2),
       "line 4 does not parse: the text is not UTF-16: a high surrogate stands alone"},
      {Utf16Hive(u"REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"x\"=hex(1):41,00,42\r\n"),
       "line 3 does not parse: a text in hex is not UTF-16: the number of bytes is odd"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.complaint);
    TempFolder folder;
    folder.WriteFile("machine.reg", c.contents);
    auto registry = OpenHiveRegistry(folder.path());
    RegistryValue value;
    Status read = registry->QueryValue(kMachine, "A", "x", value);
    EXPECT_EQ(read.code(), StatusCode::kCorrupt);
    EXPECT_EQ(read.message(),
              folder.path() + "/machine.reg " + c.complaint + "; fix or remove this file");
    EXPECT_EQ(registry->SetValue(kMachine, "A", "x", RegistryValue::String("1")).code(),
              StatusCode::kCorrupt);
    EXPECT_EQ(registry->DeleteValue(kMachine, "A", "x").code(), StatusCode::kCorrupt);
    // Compared after both refused changes, byte for byte, so even a rewrite with the same meaning
    // would fail.
    EXPECT_EQ(folder.ReadFile("machine.reg"), c.contents);
  }
}

// What Wine's registry editor exported (tests/fixtures/README.md): UTF-16LE
// with a byte-order mark, text beyond ASCII and beyond the 16-bit plane,
// texts in hex form, continued lines.
TEST(RegistryTest, ReadsAndKeepsAnEditorsUtf16Export) {
  TempFolder folder;
  std::string exported;
  ASSERT_TRUE(
      ReadFileBytes(std::string(RAVELIN_FIXTURES) + "/editor_export_utf16.reg", exported).ok());
  folder.WriteFile("machine.reg", exported);
  auto registry = OpenHiveRegistry(folder.path());
  const std::string settings = std::string(kKey) + "\\Ravelin";
  struct Case {
    std::string key;
    const char* name;
    RegistryValue value;
  };
  // Values are UTF-8 in the interface, whatever the file's encoding. The first text is split
  // before "dition" because `d` is a hex digit and would be taken into the escape \x89. Explicit
  // lengths keep the embedded zeros: 12 is the 11 characters of `%HOME%\jeux` plus one terminator,
  // and 19 is 9 bytes, a zero, 7 bytes and two zeros.
  const Case kValues[] = {
      {kKey, "Path",
       RegistryValue::String("/home/joueur/jeux/Tarsis \xC3\x89"
                             "dition "
                             "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0 \xF0\x9D\x84\x9E")},
      {kKey, "StartMenu",
       RegistryValue::String("C:\\ProgramData\\Menu D\xC3\xA9marrer\\\"Tarsis\"")},
      {settings, "Blob", RegistryValue{kRegistryBinary, "\x01\x02\xFF"}},
      {settings, "Debug", RegistryValue::String("2")},
      {settings, "Game Runner", RegistryValue::String("wine")},
      {settings, "Home", RegistryValue{2, std::string("%HOME%\\jeux\0", 12)}},
      {settings, "Notes", RegistryValue{7, std::string("premi\xC3\xA8re\0ligne 2\0\0", 19)}},
      {settings, "RebootMessageCount", RegistryValue::Dword(2)},
  };
  for (const Case& c : kValues) {
    SCOPED_TRACE(c.name);
    RegistryValue value;
    ASSERT_TRUE(registry->QueryValue(kMachine, c.key, c.name, value).ok());
    EXPECT_EQ(value, c.value);
  }

  // A change writes it back as the editor would open it: UTF-16LE with its mark.
  ASSERT_TRUE(registry->SetValue(kMachine, settings, "Debug", RegistryValue::String("0")).ok());
  ASSERT_TRUE(registry
                  ->SetValue(kMachine, settings, "Skin",
                             RegistryValue::String("fond \xC3\xA9t\xC3\xA9.bmp"))
                  .ok());
  // The line break forces the hex form again, but in a UTF-16 hive the bytes are UTF-16 units, so
  // é is written e9,00 and the terminator 00,00.
  ASSERT_TRUE(
      registry->SetValue(kMachine, settings, "Two", RegistryValue::String("\xC3\xA9\r\n")).ok());
  // A changed value keeps its place, new ones go to the end of their key, and keys without values
  // are kept. Hex values are written on one line, however long. `Home` goes from 12 bytes in
  // memory to 24 in the file, two for each character.
  EXPECT_EQ(folder.ReadFile("machine.reg"),
            Utf16Hive(u"Windows Registry Editor Version 5.00\r\n\r\n"
                      u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltrik]\r\n\r\n"
                      u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltrik\\XQ]\r\n\r\n"
                      u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltrik\\XQ\\Tarsis]\r\n"
                      u"\"Path\"=\"/home/joueur/jeux/Tarsis \u00C9dition \u30B2\u30FC\u30E0 "
                      u"\U0001D11E\"\r\n"
                      u"\"StartMenu\"=\"C:\\\\ProgramData\\\\Menu D\u00E9marrer\\\\\\\"Tarsis\\\"\""
                      u"\r\n\r\n"
                      u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltrik\\XQ\\Tarsis\\Ravelin]\r\n"
                      u"\"Blob\"=hex:01,02,ff\r\n"
                      u"\"Debug\"=\"0\"\r\n"
                      u"\"Game Runner\"=\"wine\"\r\n"
                      u"\"Home\"=hex(2):25,00,48,00,4f,00,4d,00,45,00,25,00,5c,00,6a,00,65,00,75,"
                      u"00,78,00,00,00\r\n"
                      u"\"Notes\"=hex(7):70,00,72,00,65,00,6d,00,69,00,e8,00,72,00,65,00,00,00,6c,"
                      u"00,69,00,67,00,6e,00,65,00,20,00,32,00,00,00,00,00\r\n"
                      u"\"RebootMessageCount\"=dword:00000002\r\n"
                      u"\"Skin\"=\"fond \u00E9t\u00E9.bmp\"\r\n"
                      u"\"Two\"=hex(1):e9,00,0d,00,0a,00,00,00\r\n\r\n"));
  RegistryValue value;
  ASSERT_TRUE(registry->QueryValue(kMachine, settings, "Two", value).ok());
  EXPECT_EQ(value, RegistryValue::String("\xC3\xA9\r\n"));
  ASSERT_TRUE(registry->QueryValue(kMachine, settings, "Notes", value).ok());
  EXPECT_EQ(value, (RegistryValue{7, std::string("premi\xC3\xA8re\0ligne 2\0\0", 19)}));

  // Bytes that are not UTF-8 have no UTF-16 form: refused, nothing changed.
  const std::string before = folder.ReadFile("machine.reg");
  // E9 opens a three-byte sequence in UTF-8 and nothing follows it here, so the text cannot be
  // converted.
  Status refused = registry->SetValue(kMachine, settings, "Skin", RegistryValue::String("caf\xE9"));
  EXPECT_EQ(refused.code(), StatusCode::kCorrupt);
  EXPECT_EQ(refused.message(), folder.path() +
                                   "/machine.reg: the value \"Skin\" is not UTF-8 text, which a "
                                   "UTF-16 hive cannot hold");
  EXPECT_EQ(registry->SetValue(kMachine, "Caf\xE9", "x", RegistryValue::Dword(1)).message(),
            folder.path() +
                "/machine.reg: the key \"Caf\xE9\" is not UTF-8 text, which a UTF-16 hive cannot "
                "hold");
  EXPECT_EQ(folder.ReadFile("machine.reg"), before);
  // A refused change must not leave its temporary file behind either.
  EXPECT_FALSE(folder.Exists("machine.reg.tmp"));
}

// The same bytes stay as they are in a UTF-8 hive, which never turns UTF-16.
TEST(RegistryTest, AUtf8HiveStaysUtf8) {
  TempFolder folder;
  folder.WriteFile("machine.reg",
                   "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\A]\r\n"
                   "\"Path\"=\"/jeux/\xC3\x89t\xC3\xA9\"\r\n\"Old\"=hex(2):41,42,00\r\n");
  auto registry = OpenHiveRegistry(folder.path());
  // The same bytes that a UTF-16 hive refuses are accepted here, since this form needs no
  // conversion. `Old` likewise keeps one byte per character in its hex form.
  ASSERT_TRUE(registry->SetValue(kMachine, "A", "Latin", RegistryValue::String("caf\xE9")).ok());
  EXPECT_EQ(folder.ReadFile("machine.reg"),
            "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\A]\r\n"
            "\"Path\"=\"/jeux/\xC3\x89t\xC3\xA9\"\r\n\"Old\"=hex(2):41,42,00\r\n"
            "\"Latin\"=\"caf\xE9\"\r\n\r\n");
}

// Several processes write their own values into one hive at the same time;
// every value arrives.
TEST(RegistryTest, ConcurrentWritersLoseNothing) {
  TempFolder folder;
  constexpr int kWriters = 6;
  constexpr int kValuesEach = 25;
  std::vector<pid_t> children;
  for (int writer = 0; writer < kWriters; ++writer) {
    // Each child opens its own registry after the fork, so the writers share nothing but the
    // folder. It leaves through `_exit`, which neither returns into the test, where `folder` would
    // be destroyed under the others, nor flushes output buffers copied from the parent.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto registry = OpenHiveRegistry(folder.path());
      for (int i = 0; i < kValuesEach; ++i) {
        std::string name = "w" + std::to_string(writer) + "v" + std::to_string(i);
        // The number identifies both writer and step, because `i` stays below 100: writer 3 at
        // step 7 stores 307 under `w3v7`. A value that landed under the wrong name would show.
        if (!registry->SetValue(kMachine, "Shared", name, RegistryValue::Dword(writer * 100 + i))
                 .ok())
          _exit(1);
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  // All children must have ended before the values are read, or some would be missing merely
  // because they were not written yet. A failed change shows up as exit status 1.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto registry = OpenHiveRegistry(folder.path());
  for (int writer = 0; writer < kWriters; ++writer) {
    for (int i = 0; i < kValuesEach; ++i) {
      RegistryValue value;
      std::string name = "w" + std::to_string(writer) + "v" + std::to_string(i);
      ASSERT_TRUE(registry->QueryValue(kMachine, "Shared", name, value).ok()) << name;
      EXPECT_EQ(value, RegistryValue::Dword(writer * 100 + i));
    }
  }
  EXPECT_FALSE(folder.Exists("machine.reg.tmp"));
}

// Reads take no lock: while another process keeps changing a large hive,
// every read still finds a whole one.
TEST(RegistryTest, ReadersNeverSeeHalfAHive) {
  TempFolder folder;
  constexpr int kVersions = 60;
  constexpr size_t kSize = 200000;
  pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    auto registry = OpenHiveRegistry(folder.path());
    for (int version = 0; version < kVersions; ++version) {
      // Each version is one letter repeated, and neighbouring versions use different letters:
      // version 25 is all z, version 26 all a again. A mix of two successive versions therefore
      // contains two letters.
      std::string text(kSize, static_cast<char>('a' + version % 26));
      if (!registry->SetValue(kMachine, "Big", "Text", RegistryValue::String(text)).ok()) _exit(1);
    }
    _exit(0);
  }
  auto registry = OpenHiveRegistry(folder.path());
  int reads = 0;
  int status = 0;
  for (bool writer_done = false; !writer_done; ++reads) {
    // The writer is polled before the read, so the last pass reads after it has ended. With
    // WNOHANG, waitpid returns 0 while the child is still running.
    writer_done = waitpid(writer, &status, WNOHANG) == writer;
    RegistryValue value;
    Status read = registry->QueryValue(kMachine, "Big", "Text", value);
    if (read.code() == StatusCode::kNotFound) continue;  // before the first change
    ASSERT_TRUE(read.ok()) << read.message();
    // The extra byte is the terminator that a text value carries in its data.
    ASSERT_EQ(value.data.size(), kSize + 1);
    // The first byte unlike the first letter must be that terminator, at index 200000. Any earlier
    // position means that the text changes letter partway.
    ASSERT_EQ(value.data.find_first_not_of(value.data[0]), kSize) << "a hive of two versions";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // More than one pass means that the first poll found the writer still running. Passes that found
  // no key yet count too, as `continue` still runs the increment.
  EXPECT_GT(reads, 1);
}

// A path in RAVELIN_REGISTRY_DIR is used as it is, while the folder taken from XDG_CONFIG_HOME
// gets `/ravelin` added. The inner block ends the life of the first setting before the next one is
// made for the same variable.
TEST(RegistryTest, DefaultFolderFollowsTheEnvironment) {
  {
    test_support::ScopedEnvironment dir("RAVELIN_REGISTRY_DIR", "/x/hives");
    EXPECT_EQ(DefaultRegistryFolder(), "/x/hives");
  }
  test_support::ScopedEnvironment dir("RAVELIN_REGISTRY_DIR", "");
  test_support::ScopedEnvironment config("XDG_CONFIG_HOME", "/y/config");
  EXPECT_EQ(DefaultRegistryFolder(), "/y/config/ravelin");
}

}  // namespace
}  // namespace ravelin

/*
 * Puts CompressSzdd through round trips and size limits, then checks the command-line tool built
 * on it. Generated samples are compressed here and expanded both by the msexpand command and by
 * LzExpandFile; mscompress output goes through LzExpandFile too and gives a size to compare with.
 * File work happens inside a TempFolder, and shell commands begin by entering it. The tool is
 * reached through the RAVELIN_COMPRESS path, and its output is held against that of a direct
 * library call.
 */
#include "tools/compress/szdd_writer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/lz_expand.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_folder.h"
#include "tests/support/whole_file.h"

namespace ravelin {
namespace {

using test_support::ReadWholeFile;
using test_support::RunCommand;
using test_support::TempFolder;
using test_support::WriteWholeFile;

// The C++ standard fixes what std::mt19937 yields for a seed, so equal arguments give equal bytes.
// The cast keeps the low 8 bits of a 32-bit draw.
std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes;
  for (size_t i = 0; i < size; ++i) bytes += static_cast<char>(random());
  return bytes;
}

// Program-like bytes: repeats at every distance, some runs, some noise.
std::string MixedBytes(size_t size) {
  std::mt19937 random(11);
  std::string bytes;
  while (bytes.size() < size) {
    switch (random() % 4) {
      case 0:
        bytes += "call " + std::to_string(random() % 300) + "; ";
        break;
      case 1:
        bytes.append(random() % 40, static_cast<char>(random() % 3));
        break;
      case 2:
        // Above 100 bytes the modulus is at least 51, so it cannot be zero, and at least 51 bytes
        // follow the chosen start: the copy is a full 40 bytes. A shorter text gets nothing here
        // and the loop draws again.
        if (bytes.size() > 100) bytes += bytes.substr(random() % (bytes.size() - 50), 40);
        break;
      default:
        bytes += RandomBytes(random() % 12, random());
    }
  }
  // The last piece may overshoot, so the text is cut to the exact size asked for.
  bytes.resize(size);
  return bytes;
}

struct Sample {
  const char* name;
  std::string bytes;
};

std::vector<Sample> Samples() {
  std::string block = RandomBytes(4096, 3);
  // 4095 is the farthest distance a match can reach. A repeat of this block can be copied, while
  // one of the 4096-byte block lies a byte too far back and its noise has to go out almost wholly
  // as literals.
  std::string near_window = RandomBytes(4095, 4);
  return {
      {"empty", ""},
      {"one byte", "x"},
      {"two bytes", "ab"},
      {"spaces, copied from the window's fill", std::string(10000, ' ')},
      {"spaces after text", "text" + std::string(40, ' ') + "end"},
      {"one byte repeated", std::string(50000, 'a')},
      {"noise", RandomBytes(70000, 1)},
      {"a block repeated at exactly the window's size", block + block + block},
      {"a block repeated at one less than the window's size",
       near_window + near_window + near_window},
      {"program-like, across many windows", MixedBytes(300000)},
  };
}

// Runs `command` in `folder`; what it printed.
std::string RunIn(const TempFolder& folder, const std::string& command) {
  // The command is not run if the folder cannot be entered. A nonzero status fails the test but
  // does not stop it, so the caller still gets the output.
  test_support::CommandResult result = RunCommand("cd '" + folder.path() + "' && " + command);
  EXPECT_EQ(result.status, 0) << command << ": " << result.output;
  return result.output;
}

TEST(SzddWriterTest, OurOutputExpandsByMsexpandAndByOurExpansion) {
  for (const Sample& sample : Samples()) {
    SCOPED_TRACE(sample.name);
    TempFolder folder;
    std::string compressed = CompressSzdd(sample.bytes, 'e');
    WriteWholeFile(folder.Path("piece.ex_"), compressed);

    RunIn(folder, "msexpand < piece.ex_ > by-msexpand");
    // Compared inside EXPECT_TRUE, so that a failure does not print up to 300000 binary bytes.
    EXPECT_TRUE(ReadWholeFile(folder.Path("by-msexpand")) == sample.bytes);

    EXPECT_EQ(LzExpandFile(folder.Path("piece.ex_"), folder.Path("by-us")),
              static_cast<int64_t>(sample.bytes.size()));
    EXPECT_TRUE(ReadWholeFile(folder.Path("by-us")) == sample.bytes);
  }
}

// mscompress writes a stray byte for files below 17 bytes, so only the
// longer samples are compared.
TEST(SzddWriterTest, MscompressOutputExpandsByOurExpansionAndIsNoSmallerThanOurs) {
  for (const Sample& sample : Samples()) {
    if (sample.bytes.size() < 17) continue;
    SCOPED_TRACE(sample.name);
    TempFolder folder;
    WriteWholeFile(folder.Path("piece.exe"), sample.bytes);
    RunIn(folder, "mscompress piece.exe");

    EXPECT_EQ(LzExpandFile(folder.Path("piece.exe_"), folder.Path("by-us")),
              static_cast<int64_t>(sample.bytes.size()));
    EXPECT_TRUE(ReadWholeFile(folder.Path("by-us")) == sample.bytes);

    // A real LZSS search: ours is within a few percent of mscompress's,
    // which finds the longest match in the whole window.
    size_t theirs = ReadWholeFile(folder.Path("piece.exe_")).size();
    // No missing letter is passed, which leaves the size as it is, since the header holds that
    // byte either way. The limit below allows 1054 bytes when mscompress needs 1000: a twentieth
    // more, plus 4 for small files.
    size_t ours = CompressSzdd(sample.bytes).size();
    EXPECT_LE(ours, theirs + theirs / 20 + 4) << "theirs " << theirs;
  }
}

// The run of 100000 letters takes 1 literal, 5556 matches and 695 flag bytes after the header: 14
// + 1 + 11112 + 695 = 11822 bytes, under the limit of 12500.
TEST(SzddWriterTest, CompressesWhatRepeats) {
  // Literals only would take 9/8 of the input; matches of 18 bytes take 2.
  EXPECT_LT(CompressSzdd(std::string(100000, 'a')).size(), 100000u / 8);
  EXPECT_LT(CompressSzdd(MixedBytes(1 << 20)).size(), (1u << 20) / 2);
  EXPECT_LT(CompressSzdd(std::string(100000, ' ')).size(), 100000u / 8);
}

TEST(SzddWriterTest, TheHeaderKeepsTheLengthAndTheMissingLetter) {
  std::string compressed = CompressSzdd(std::string(0x012345, 'z'), 'w');
  // The literal is split before "A" because the escape \x33 would otherwise take the A as another
  // hex digit. The explicit 14 keeps the zero bytes, where a plain C string would end.
  EXPECT_EQ(compressed.substr(0, 14), std::string("SZDD\x88\xF0\x27\x33"
                                                  "Aw\x45\x23\x01\x00",
                                                  14));
  // Empty input yields the header alone: a flag byte is written with the first token of a group,
  // and here there is none.
  EXPECT_EQ(CompressSzdd(""), std::string("SZDD\x88\xF0\x27\x33"
                                          "A\0\0\0\0\0",
                                          14));
}

TEST(SzddWriterTest, TheToolWritesTheLibrarysOutput) {
  TempFolder folder;
  const std::string program = MixedBytes(100000);
  WriteWholeFile(folder.Path("ravelin.new"), program);
  folder.WriteFile("ravelin.ne_", "an older piece");

  // The older ravelin.ne_ must be replaced entirely, and the 'w' expected below has to come from
  // the input's name.
  RunIn(folder, "'" RAVELIN_COMPRESS "' ravelin.new ravelin.ne_");
  EXPECT_TRUE(ReadWholeFile(folder.Path("ravelin.ne_")) == CompressSzdd(program, 'w'));
}

TEST(SzddWriterTest, TheToolNamesWhatIsWrong) {
  TempFolder folder;
  folder.WriteFile("in", "something to compress");
  struct Case {
    std::string arguments;
    int status;
    std::string output;
  };
  const Case kCases[] = {
      {"in", 2,
       "ravelin-compress: expected IN and OUT, got 1 file name(s)\n"
       "Try \"ravelin-compress --help\".\n"},
      {"in out extra", 2,
       "ravelin-compress: expected IN and OUT, got 3 file name(s)\n"
       "Try \"ravelin-compress --help\".\n"},
      {"--fast in out", 2,
       "ravelin-compress: unknown option \"--fast\"\nTry \"ravelin-compress --help\".\n"},
      {"missing out", 1, "ravelin-compress: cannot read missing: No such file or directory\n"},
      {"in no-folder/out", 1, "ravelin-compress: cannot write no-folder/out."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.arguments);
    test_support::CommandResult result =
        RunCommand("cd '" + folder.path() + "' && '" RAVELIN_COMPRESS "' " + c.arguments + " 2>&1");
    EXPECT_EQ(result.status, c.status);
    // Just the start is compared, so a case may leave off the system's own reason, as the last one
    // does.
    EXPECT_TRUE(result.output.starts_with(c.output)) << result.output;
  }
  // Checked after the loop: none of the refused runs may leave an output file behind.
  EXPECT_FALSE(folder.Exists("out"));
}

}  // namespace
}  // namespace ravelin

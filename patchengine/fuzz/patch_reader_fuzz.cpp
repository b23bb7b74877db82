// libFuzzer target for the patch file reader: every input is applied as a
// patch file to a small game folder, which is then made anew. The directory
// checksum of the input is set right first, so that mutations reach the
// directory's fields and the payloads behind it.
//
// With RAVELIN_FUZZ_WRITE_SEED=FILE.rtp set, it writes a valid patch for that
// folder to FILE.rtp, and one whose changed program is a copy list to
// FILE-copy-list.rtp, and ends: the seeds of the corpus.
#include <unistd.h>
#include <zstd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "patchengine/copy_list.h"
#include "patchengine/mapped_file.h"
#include "patchengine/patch_applier.h"
#include "patchengine/patch_builder.h"
#include "patchengine/patch_format.h"

namespace {

namespace fs = std::filesystem;
using namespace ravelin::patchengine;

void Write(const fs::path& path, const std::string& contents) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << contents;
}

std::string OldExecutable() {
  std::string bytes(4096, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  return bytes;
}

void MakeOldGame(const fs::path& folder) {
  fs::remove_all(folder);
  Write(folder / "zarnoth.exe", OldExecutable());
  Write(folder / "data/chitin.key", "key 1.03");
  Write(folder / "data/old.bif", "removed in 1.04");
}

void MakeNewGame(const fs::path& folder) {
  std::string executable = OldExecutable();
  executable.replace(1000, 10, "new code!!");
  executable.insert(3000, "inserted");
  Write(folder / "zarnoth.exe", executable);
  Write(folder / "data/chitin.key", "key 1.04");
  Write(folder / "override/spells.2da", std::string(3000, 'x'));
}

// The patch of MakeOldGame's program to MakeNewGame's as a copy list, made
// by hand: the builder sends a file this small as a frame.
std::string CopyListPatch() {
  std::string old_file = OldExecutable();
  std::string new_file = old_file;
  new_file.replace(1000, 10, "new code!!");
  new_file.insert(3000, "inserted");
  std::string literals = "new code!!inserted";
  std::string frame(ZSTD_compressBound(literals.size()), '\0');
  frame.resize(ZSTD_compress(frame.data(), frame.size(), literals.data(), literals.size(), 3));
  std::string payload = EncodeCopyList({{0, 1000, 0}, {10, 1990, 1010}, {8, 1096, 3000}}, frame);
  PatchEntry entry{Operation::kDelta, kReferencesOldFile | kCopyList, "zarnoth.exe"};
  entry.old_size = old_file.size();
  entry.old_md5 = Md5Of(old_file.data(), old_file.size());
  entry.old_check = CheckValueOf(old_file.data(), old_file.size());
  entry.new_size = new_file.size();
  entry.new_md5 = Md5Of(new_file.data(), new_file.size());
  entry.new_check = CheckValueOf(new_file.data(), new_file.size());
  entry.payload_size = payload.size();
  entry.payload_offset = DirectoryEnd({entry});
  return EncodeDirectory({entry}) + payload;
}

fs::path work;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  work = fs::temp_directory_path() / ("ravelin-patch-fuzz-" + std::to_string(getpid()));
  if (const char* seed = std::getenv("RAVELIN_FUZZ_WRITE_SEED")) {
    MakeOldGame(work / "old");
    MakeNewGame(work / "new");
    BuildSummary summary;
    std::string error = BuildPatch(work / "old", work / "new", seed, {}, summary);
    fs::remove_all(work);
    std::string copy_list_seed = std::string(seed).substr(0, std::string(seed).rfind(".rtp"));
    std::ofstream(copy_list_seed + "-copy-list.rtp", std::ios::binary) << CopyListPatch();
    std::exit(error.empty() ? 0 : 1);
  }
  std::atexit([] { fs::remove_all(work); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string patch(reinterpret_cast<const char*>(data), size);
  if (patch.size() >= kHeaderSize) {
    uint64_t directory_size = 0;
    for (int i = 0; i < 8; ++i) directory_size |= uint64_t{uint8_t(patch[16 + i])} << (8 * i);
    if (directory_size <= patch.size() - kHeaderSize) {
      Md5Digest digest = Md5Of(patch.data() + kHeaderSize, directory_size);
      patch.replace(24, 16, reinterpret_cast<const char*>(digest.data()), 16);
    }
  }
  fs::path game = work / "game";
  MakeOldGame(game);
  Write(work / "input.rtp", patch);
  QuietObserver observer;
  ApplyOptions options;
  // Sizes from the input must not fill the disk.
  options.free_space = [](const std::string&) -> uint64_t { return 16 << 20; };
  // Whether the input applies or is refused, only a crash or a sanitizer's
  // report is a finding.
  static_cast<void>(ApplyPatchFile(game, work / "input.rtp", observer, options));
  return 0;
}

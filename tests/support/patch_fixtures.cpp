/*
 * Turns file trees held in memory into folders, patches and readable comparisons, and makes bytes
 * to fill them with. MakePatch writes both trees to temporary folders with WriteTree and hands
 * those to the patch engine; ReadTree goes the opposite way, and TreeDifferences sets its result
 * against an expected tree. BinaryLike and ScatterEdits draw from a generator seeded by the
 * caller, so a failing case can be repeated.
 */
#include "tests/support/patch_fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "patchengine/patch_builder.h"
#include "tests/support/temp_folder.h"

namespace ravelin::test_support {

void WriteTree(const std::string& folder, const FileTree& tree) {
  for (const auto& [name, contents] : tree) WriteWholeFile(folder + "/" + name, contents);
}

FileTree ReadTree(const std::string& folder) {
  FileTree tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    // Relative names with "/" match the keys WriteTree takes. Folders are skipped above, so an
    // empty one leaves no trace.
    tree[std::filesystem::relative(entry.path(), folder).generic_string()] =
        ReadWholeFile(entry.path().string());
  }
  return tree;
}

std::string TreeDifferences(const FileTree& actual, const FileTree& expected) {
  std::string differences;
  for (const auto& [name, contents] : expected) {
    auto found = actual.find(name);
    if (found == actual.end()) {
      differences += "missing: " + name + "\n";
    } else if (found->second != contents) {
      differences += "different: " + name + "\n";
    }
  }
  for (const auto& [name, contents] : actual) {
    if (!expected.contains(name)) differences += "unexpected: " + name + "\n";
  }
  return differences;
}

std::string BinaryLike(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes;
  bytes.reserve(size);
  while (bytes.size() < size) {
    if (bytes.size() > 64 && random() % 4 == 0) {
      // A copy is 8 to 31 bytes long and starts at least 33 bytes before the end, so it lies
      // wholly within the bytes already made.
      size_t from = random() % (bytes.size() - 32);
      bytes.append(bytes, from, 8 + random() % 24);
    } else {
      for (int i = 0; i < 16; ++i) bytes += static_cast<char>(random() % 97);
    }
  }
  bytes.resize(size);
  return bytes;
}

std::string ScatterEdits(std::string text, int count, uint32_t seed) {
  std::mt19937 random(seed);
  // Removals can use up the text; stopping then avoids a remainder by zero below.
  for (int i = 0; i < count && !text.empty(); ++i) {
    size_t at = random() % text.size();
    size_t length = 1 + random() % 64;
    switch (random() % 3) {
      case 0:
        for (size_t j = at; j < std::min(text.size(), at + length); ++j) text[j] ^= 0x5a;
        break;
      case 1:
        text.insert(at, BinaryLike(length, random()));
        break;
      default:
        text.erase(at, length);
    }
  }
  return text;
}

}  // namespace ravelin::test_support

namespace ravelin::test_support {

void MakePatch(const FileTree& old_tree, const FileTree& new_tree, const std::string& out_path) {
  TempFolder old_folder, new_folder;
  WriteTree(old_folder.path(), old_tree);
  WriteTree(new_folder.path(), new_tree);
  patchengine::BuildSummary summary;
  // BuildPatch returns an error text, empty on success. A failed ASSERT leaves only this function,
  // so the caller goes on.
  ASSERT_EQ(patchengine::BuildPatch(old_folder.path(), new_folder.path(), out_path, {}, summary),
            "");
}

}  // namespace ravelin::test_support

namespace ravelin::test_support {

std::vector<patchengine::PatchEntry> DirectoryOf(const std::string& patch) {
  std::vector<patchengine::PatchEntry> entries;
  // EXPECT, because the bare return in ASSERT does not compile in a function with a result.
  EXPECT_EQ(patchengine::ReadPatchDirectory(
                {reinterpret_cast<const uint8_t*>(patch.data()), patch.size()}, entries),
            std::nullopt);
  return entries;
}

}  // namespace ravelin::test_support

#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "patchengine/patch_format.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tiny_disk.h"
#include "tests/support/whole_file.h"

namespace ravelin::test_support {

// A folder's regular files by relative name ("/" between folders), with
// their contents.
using FileTree = std::map<std::string, std::string>;

// Writes `tree` under `folder`, making the folders it needs.
void WriteTree(const std::string& folder, const FileTree& tree);

// Every regular file under `folder`, hidden ones included.
FileTree ReadTree(const std::string& folder);

// What sets `actual` apart from `expected`, a line per name ("missing: a",
// "different: b", "unexpected: c"); empty when they are the same.
std::string TreeDifferences(const FileTree& actual, const FileTree& expected);

// `size` bytes that look like program code: mostly varied, with repeats, the
// same for the same `seed`.
std::string BinaryLike(size_t size, uint32_t seed);

// `text` with `count` scattered edits (bytes changed, inserted, removed),
// the same for the same `seed`.
std::string ScatterEdits(std::string text, int count, uint32_t seed);

}  // namespace ravelin::test_support

namespace ravelin::test_support {

// The entries of the patch file `patch`; fails the test when it cannot be
// read.
std::vector<patchengine::PatchEntry> DirectoryOf(const std::string& patch);

// Builds the patch file `out_path` that turns `old_tree` into `new_tree`
// with ravelin-mkpatch's engine; fails the test when that fails.
void MakePatch(const FileTree& old_tree, const FileTree& new_tree, const std::string& out_path);

}  // namespace ravelin::test_support

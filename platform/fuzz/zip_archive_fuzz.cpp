// libFuzzer target for the ZIP reader: the input is an archive. Every member
// is written into a folder of the process's own under a name of ours; a
// member either comes out whole (its declared size) or leaves nothing, and no
// temporary file stays behind either way.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "platform/fuzz/fuzz_folder.h"
#include "platform/zip_archive.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

const std::string& Folder() { return ravelin::fuzz::ProcessFolder("zip_archive_fuzz"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ravelin::ZipArchive archive;
  if (!archive.OpenBytes(std::string_view(reinterpret_cast<const char*>(data), size)).ok()) {
    return 0;
  }
  std::filesystem::remove_all(Folder());
  std::filesystem::create_directory(Folder());
  ravelin::ExtractionFolder folder;
  Require(folder.Open(Folder()).ok());
  std::set<std::string> written;
  for (size_t index = 0; index < archive.members().size() && index < 64; ++index) {
    const ravelin::ZipMember& member = archive.members()[index];
    std::string name = "m" + std::to_string(index);
    std::string stored;
    if (folder.WriteMember(archive, index, name, stored).ok()) {
      Require(stored == name);
      Require(std::filesystem::file_size(Folder() + "/" + name) == member.size);
      written.insert(name);
    }
  }
  std::set<std::string> present;
  for (const auto& entry : std::filesystem::directory_iterator(Folder())) {
    present.insert(entry.path().filename().string());
  }
  Require(present == written);
  return 0;
}

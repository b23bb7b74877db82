// ravelin-compress: writes a file in the compressed form in which the patch
// host offers the updater's pieces ("kestrel.ex_", "ravelin.ne_",
// "patchw32.dl_").
//
//   ravelin-compress IN OUT
//   ravelin-compress --help | --version
//
// Exit status: 0 done, 1 IN cannot be read, is too large or OUT cannot be
// written, 2 a usage error.

#include <cstdio>
#include <string>
#include <vector>

#include "core/version.h"
#include "platform/files.h"
#include "platform/lz_expand.h"
#include "tools/compress/szdd_writer.h"
#include "tools/tool_errors.h"

namespace {

constexpr char kProgram[] = "ravelin-compress";

// The limit stands here as text, so a change of kLzExpandLimit needs a change here too.
constexpr char kHelp[] =
    "Usage: ravelin-compress IN OUT\n"
    "       ravelin-compress --help | --version\n"
    "\n"
    "Writes IN compressed into OUT, in the compress/expand (\"SZDD\") format that\n"
    "the updater expands: name OUT after IN with its last letter replaced by \"_\"\n"
    "(ravelin.new -> ravelin.ne_, kestrel.exe -> kestrel.ex_, patchw32.dll ->\n"
    "patchw32.dl_). The header keeps IN's last letter. OUT is replaced in one\n"
    "step, so that a host serving it never offers a part. IN may hold at most\n"
    "256 MiB, the most the updater expands.\n"
    "\n"
    "Exit status: 0 done, 1 failed, 2 wrong usage.\n";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  std::vector<std::string> files;
  bool options_ended = false;
  for (const std::string& word : words) {
    // Words after the first "--" are file names even when they begin with a dash: "-- -a b"
    // compresses "-a" into "b". A second "--" is a file name as well.
    if (!options_ended && word == "--") {
      options_ended = true;
    } else if (!options_ended && word == "--help") {
      std::fputs(kHelp, stdout);
      return 0;
    } else if (!options_ended && word == "--version") {
      std::printf("%s %s\n", kProgram, ravelin::kUpdaterVersionText);
      return 0;
    } else if (!options_ended && word.size() > 1 && word[0] == '-') {
      // The size test lets a lone "-" through as a file name. Words are handled in order, so an
      // unknown option before "--help" ends the run with the usage error.
      return ravelin::tools::UsageError(kProgram, "unknown option \"" + word + "\"");
    } else {
      files.push_back(word);
    }
  }
  if (files.size() != 2)
    return ravelin::tools::UsageError(
        kProgram, "expected IN and OUT, got " + std::to_string(files.size()) + " file name(s)");
  const std::string& in = files[0];
  const std::string& out = files[1];

  std::string bytes;
  ravelin::Status read = ravelin::ReadFileBytes(in, bytes);
  if (!read.ok()) return ravelin::tools::Failure(kProgram, "cannot read " + read.message());
  // This bound also keeps the input below the 4 GiB that CompressSzdd requires of its caller,
  // since the header has 32 bits for the length.
  if (bytes.size() > ravelin::kLzExpandLimit) {
    return ravelin::tools::Failure(kProgram, in + " holds " + std::to_string(bytes.size()) +
                                                 " bytes, more than the updater expands (" +
                                                 std::to_string(ravelin::kLzExpandLimit) + ")");
  }
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name is kept.
  // "build/ravelin.new" gives "ravelin.new" and the letter 'w'.
  std::string name = in.substr(in.rfind('/') + 1);
  // A path that ends in a slash leaves an empty name, on which back() would be undefined.
  char missing_character = name.empty() ? '\0' : name.back();
  // The compressed bytes are complete in memory before OUT is touched.
  ravelin::Status written =
      ravelin::ReplaceFileContents(out, ravelin::CompressSzdd(bytes, missing_character));
  if (!written.ok()) return ravelin::tools::Failure(kProgram, "cannot write " + written.message());
  return 0;
}

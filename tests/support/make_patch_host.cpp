// Publishes the patch between two game folders under a patch host's folder,
// for scripts/demo, the benchmarks and trying the updater by hand; see
// Usage() and tests/support/game_patch_host.h. With --make-games it first
// lays out the two folders itself, at 1.03 and 1.04.

#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "tests/support/game_patch_host.h"
#include "tests/support/whole_file.h"

namespace {

// The parser in main does not use this text, so an option added there needs its line here too. The
// defaults in parentheses are likewise only words; the values in force are those GamePatchOptions
// starts with.
constexpr char kUsage[] =
    "usage: make_patch_host OLD NEW ROOT [options]\n"
    "Writes under ROOT (the folder the patch host serves) the game manifest, the\n"
    "patch archive from game folder OLD to game folder NEW and its checksum, and\n"
    "the optional content asked for.\n"
    "\n"
    "  --make-games           first lay out OLD at 1.03 and NEW at 1.04 (test games)\n"
    "  --server               with --make-games: dedicated-server folders\n"
    "  --address A            the patch host's address (127.0.0.1)\n"
    "  --edition TAG          pc, x1, x12, ... (pc)\n"
    "  --language WORD        the manifest's language word, or server (english)\n"
    "  --from VERSION         the installed version text (1.03)\n"
    "  --to VERSION           the newest version text (1.04)\n"
    "  --site URL             a download site, repeatable (http://ADDRESS/patches)\n"
    "  --patch-file NAME      the binary patch member's name (patch<digits>.rtp)\n"
    "  --plain NAME           ship this top-level file of NEW whole, repeatable\n"
    "  --ini FILE             ship FILE as iniupdate.txt\n"
    "  --shortcut FILE        ship FILE as shortcut.txt\n"
    "  --notes FILE           ship FILE as patch.txt\n"
    "  --talk-table LANGUAGE FILE\n"
    "                         also publish LANGUAGE_dialog.zip holding FILE\n"
    "  --content KEY_FILE NAME FILE\n"
    "                         also offer the optional package NAME, whose archive\n"
    "                         holds FILE as KEY_FILE in the folder its ending\n"
    "                         chooses (modules/ for .mod, ...), repeatable; the\n"
    "                         optional-content manifest lists them in order\n"
    "  --help                 show this\n";

// Returns the exit status so that main can report and leave in one statement. Status 2 means a
// wrong command line; a failure while reading or publishing gives 1.
int UsageError(const std::string& cause) {
  std::cerr << "make_patch_host: " << cause << "\nTry \"make_patch_host --help\".\n";
  return 2;
}

}  // namespace

// Works in two phases: the whole command line is parsed first, then everything is published. The
// files of --ini, --shortcut, --notes and --content are read while parsing, so one that cannot be
// read ends the run before anything is written. OLD, NEW and ROOT may stand anywhere between the
// options, as only their order among themselves counts.
int main(int argc, char** argv) {
  using namespace ravelin::test_support;
  std::vector<std::string> arguments(argv + 1, argv + argc);
  std::vector<std::string> positional;
  GamePatchOptions options;
  bool make_games = false;
  GameFolderOptions game_options;
  game_options.private_build = "";
  std::string talk_language, talk_file;
  std::vector<ContentPackage> packages;

  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    // Moves the loop's own index on, so the word taken as a value is not looked at again as an
    // option. It is taken as it stands, even when it begins with two dashes. False means the
    // command line ended too early.
    auto value = [&](std::string& target) {
      if (i + 1 >= arguments.size()) return false;
      target = arguments[++i];
      return true;
    };
    // Two failures take different ways out: a missing path returns false and becomes a usage
    // error, while an exception from reading the file reaches the catch below and exits with 1.
    auto contents = [&](std::optional<std::string>& target) {
      std::string path;
      if (!value(path)) return false;
      target = ReadWholeFile(path);
      return true;
    };
    std::string text;
    bool ok = true;
    try {
      if (word == "--help") {
        std::cout << kUsage;
        return 0;
      } else if (word == "--make-games") {
        make_games = true;
      } else if (word == "--server") {
        game_options.kind = GameKind::kServerOnly;
      } else if (word == "--address") {
        ok = value(options.address);
      } else if (word == "--edition") {
        ok = value(options.edition);
      } else if (word == "--language") {
        ok = value(options.language);
      } else if (word == "--from") {
        ok = value(options.old_version);
      } else if (word == "--to") {
        ok = value(options.new_version);
      } else if (word == "--site") {
        // The assignment inside the condition is intended: the site is added only when a value was
        // there, and `ok` keeps the outcome for the check after the try block.
        if ((ok = value(text))) options.sites.push_back(text);
      } else if (word == "--patch-file") {
        ok = value(options.patch_file_name);
      } else if (word == "--plain") {
        if ((ok = value(text))) options.plain_files.push_back(text);
      } else if (word == "--ini") {
        ok = contents(options.iniupdate);
      } else if (word == "--shortcut") {
        ok = contents(options.shortcut);
      } else if (word == "--notes") {
        ok = contents(options.notes);
      } else if (word == "--talk-table") {
        // The && fixes the order, LANGUAGE before FILE, and stops at the first missing word. A
        // repeated option replaces the earlier pair, so one talk table at most is published.
        ok = value(talk_language) && value(talk_file);
      } else if (word == "--content") {
        ContentPackage package;
        std::string file;
        ok = value(package.key_file) && value(package.name) && value(file);
        if (ok) {
          // Only the length is tested, before the ending is used to choose a folder: ".mod" has 4
          // characters and is refused, "a.mod" has 5 and passes.
          if (package.key_file.size() <= 4) return UsageError("a key file needs an ending");
          package.members = {
              {ContentFolderOf(package.key_file) + package.key_file, ReadWholeFile(file)}};
          packages.push_back(package);
        }
      } else if (word.starts_with("--")) {
        return UsageError("unknown option \"" + word + "\"");
      } else {
        positional.push_back(word);
      }
    } catch (const std::exception& error) {
      std::cerr << "make_patch_host: " << error.what() << "\n";
      return 1;
    }
    // Shared by all options that take values, which is why the branches only set `ok`. `word` is
    // still the option's name here, though the index may have moved on.
    if (!ok) return UsageError(word + " needs a value");
  }
  if (positional.size() != 3) return UsageError("OLD, NEW and ROOT are needed");

  try {
    const std::string& old_folder = positional[0];
    const std::string& new_folder = positional[1];
    const std::string& root = positional[2];
    if (make_games) {
      // Folders that already exist are no error. The games must be complete before
      // PublishGamePatch compares the two folders.
      std::filesystem::create_directories(old_folder);
      std::filesystem::create_directories(new_folder);
      MakeGameVersions(old_folder, new_folder, game_options);
    }
    PublishedPatch published = PublishGamePatch(old_folder, new_folder, root, options);
    std::cout << published.manifest_path << "\n" << published.checksum_path << "\n";
    for (const std::string& path : published.archive_paths) std::cout << path << "\n";
    // An empty name stands for "no --talk-table given". The file is read only now, after the patch
    // has been published, so a failure here leaves the patch in place.
    if (!talk_file.empty()) {
      // Only the last part of the path names the member: /tmp/x/dialog.tlk is packed as
      // "dialog.tlk".
      std::string name = std::filesystem::path(talk_file).filename().string();
      PublishedTalkTable table =
          PublishTalkTable(root, talk_language, {{name, ReadWholeFile(talk_file)}});
      std::cout << table.archive_path << "\n" << table.checksum_path << "\n";
    }
    if (!packages.empty()) {
      // Uses the same edition and language as the patch, so both sets of files are made for the
      // same game.
      PublishedContent content =
          PublishOptionalContent(root, packages, options.edition, options.language);
      std::cout << content.manifest_path << "\n";
      for (const PublishedPackage& package : content.packages) {
        std::cout << package.archive_path << "\n" << package.checksum_path << "\n";
      }
    }
  } catch (const std::exception& error) {
    std::cerr << "make_patch_host: " << error.what() << "\n";
    return 1;
  }
  return 0;
}

/*
 * Turns game folders and in-memory members into the files a patch host serves: ZIP archives, their
 * MD5 files and text manifests. Every archive ends in one Python command that reads its members
 * from disk, so contents held in memory are first staged in a temporary folder, which has to live
 * until the command is done. The MD5 that command prints goes into the checksum file and the
 * returned struct. The game patch also runs the patch builder on two staged trees, and copies its
 * archive to each further site folder on the host.
 */
#include "tests/support/game_patch_host.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "patchengine/patch_builder.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_folder.h"
#include "tests/support/whole_file.h"

namespace ravelin::test_support {
namespace {

// The manifests' folder under the host root, which HTTP serves as
// "<host>/zarnoth" and the version server answers from.
constexpr char kManifestFolder[] = "zarnoth";

// Writes a ZIP archive from files on disk: argv is the archive's path, then
// per member its name, "stored", "deflated" or "link" (a symbolic link, to
// the file's bytes), and the file holding its bytes. Members are streamed, so a large patch file is
// never held whole. Prints the archive's MD5.
constexpr char kZipWriter[] = R"(
import hashlib, os, shutil, sys, zipfile
archive = sys.argv[1]
with zipfile.ZipFile(archive, "w") as z:
    for i in range(2, len(sys.argv), 3):
        name, method, path = sys.argv[i:i + 3]
        info = zipfile.ZipInfo(name, date_time=(2026, 1, 2, 3, 4, 6))
        info.compress_type = zipfile.ZIP_DEFLATED if method == "deflated" else zipfile.ZIP_STORED
        info.create_system = 3
        info.external_attr = (0o120777 if method == "link" else 0o644) << 16
        big = os.path.getsize(path) >= 1 << 31
        with open(path, "rb") as source, z.open(info, "w", force_zip64=big) as target:
            shutil.copyfileobj(source, target, 1 << 20)
digest = hashlib.md5()
with open(archive, "rb") as written:
    for block in iter(lambda: written.read(1 << 20), b""):
        digest.update(block)
print(digest.hexdigest())
)";

// The three arguments the ZIP script takes per member. `method` goes into the command unquoted, so
// it must stay a plain word; members given without one are deflated.
struct MemberFile {
  std::string name;
  std::string path;
  const char* method = "deflated";
};

// Makes `text` one shell word. Nothing can be escaped inside single quotes, so a quote in the text
// closes them, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// Runs the ZIP script over files already on disk and returns the MD5 it prints. Only names and
// paths travel on the command line, where quoting keeps spaces and quotes in them intact; the
// contents are read from the files.
std::string WriteArchiveOfFiles(const std::string& path, const std::vector<MemberFile>& members) {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent);
  std::string command = "/usr/bin/python3 -c " + ShellQuoted(kZipWriter) + " " + ShellQuoted(path);
  for (const MemberFile& member : members) {
    command +=
        " " + ShellQuoted(member.name) + " " + member.method + " " + ShellQuoted(member.path);
  }
  CommandResult result = RunCommand(command);
  std::string checksum = result.output;
  while (!checksum.empty() && checksum.back() == '\n') checksum.pop_back();
  // A good run leaves just the 32 digits once the newline is stripped. Any other length counts as
  // a failure even with status 0, and the output goes into the message.
  if (result.status != 0 || checksum.size() != 32) {
    throw std::runtime_error("cannot write the archive " + path + ": " + result.output);
  }
  return checksum;
}

// The members' bytes as files in `folder`, numbered in their order.
std::vector<MemberFile> MemberFiles(const TempFolder& folder,
                                    const std::vector<ArchiveMember>& members) {
  std::vector<MemberFile> files;
  for (const ArchiveMember& member : members) {
    // Files are named by position (member0, member1), not by member name, so a member called
    // "../x" is not written outside the folder and two members of the same name keep their own
    // bytes.
    std::string path = folder.Path("member" + std::to_string(files.size()));
    WriteWholeFile(path, member.contents);
    files.push_back({member.name, path,
                     member.symbolic_link ? "link"
                     : member.stored      ? "stored"
                                          : "deflated"});
  }
  return files;
}

// "1.03" becomes "103", the form used in archive and patch file names.
std::string WithoutDots(const std::string& version) {
  std::string digits;
  for (char c : version) {
    if (c != '.') digits += c;
  }
  return digits;
}

// Changes only ASCII letters, whatever the locale; other bytes pass through.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The folder under the host root that serves `site`, when the site is on
// the host at `address`.
std::optional<std::string> SiteFolder(const std::string& site, const std::string& address) {
  std::string rest = site;
  for (const char* scheme : {"http://", "ftp://"}) {
    if (Lower(rest).starts_with(scheme)) {
      rest.erase(0, std::string(scheme).size());
      break;
    }
  }
  size_t slash = rest.find('/');
  std::string host = rest.substr(0, slash);
  std::string path = slash == std::string::npos ? "" : rest.substr(slash + 1);
  host = host.substr(0, host.find(':'));
  // A site on another host gives nullopt, while one at the root of this host gives an empty
  // string, so callers must test the optional and not the text.
  if (host != address) return std::nullopt;
  // Compares whole path components, so a folder named "a..b" is accepted and only a real ".." is
  // refused.
  for (const auto& part : std::filesystem::path(path)) {
    if (part == "..") throw std::logic_error("a site outside the host root: " + site);
  }
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

// `tree` written to `folder` without the names in `left_out`.
void WriteTreeWithout(const std::string& folder, FileTree tree,
                      const std::vector<std::string>& left_out) {
  // `tree` is a copy, so erasing here leaves the caller's tree complete for later lookups.
  for (const std::string& name : left_out) tree.erase(name);
  std::filesystem::create_directories(folder);
  WriteTree(folder, tree);
}

}  // namespace

std::string WriteZipArchive(const std::string& path, const std::vector<ArchiveMember>& members) {
  TempFolder staging;
  return WriteArchiveOfFiles(path, MemberFiles(staging, members));
}

std::string ChecksumFileText(const std::string& checksum) { return checksum + "\r\n"; }

// Each package adds one line to each of the six sections, so the sections grow as separate strings
// and are joined only at the end. Archives and checksum files are written during the loop, the
// manifest after it.
PublishedContent PublishOptionalContent(const std::string& host_root,
                                        const std::vector<ContentPackage>& packages,
                                        const std::string& edition, const std::string& language) {
  PublishedContent published;
  const std::string folder = host_root + "/" + kManifestFolder + "/";
  std::string key_files = "[Key Files]\r\n", md5s = "[MD5]\r\n", names = "[Package Name]\r\n",
              urls = "[URL]\r\n", sizes = "[Size]\r\n", times = "[Time]\r\n";
  for (size_t i = 0; i < packages.size(); ++i) {
    const ContentPackage& package = packages[i];
    // The stem is the name less its last four characters, as "a.mod" gives "a"; a name of four or
    // fewer would leave no stem or make the subtraction wrap around.
    if (package.key_file.size() <= 4) throw std::logic_error("a key file without its ending");
    PublishedPackage each;
    std::string md5 = package.md5;
    if (md5.empty()) {
      // The member name must match exactly, letter case included: for "my.mod" it is
      // "modules/my.mod". For an ending without a folder it is the bare file name.
      const std::string key_member = ContentFolderOf(package.key_file) + package.key_file;
      for (const ArchiveMember& member : package.members) {
        if (member.name == key_member) md5 = Md5OfBytes(member.contents);
      }
      if (md5.empty()) throw std::logic_error("no member " + key_member + " and no MD5");
    }
    each.key_md5 = md5;
    const std::string stem = package.key_file.substr(0, package.key_file.size() - 4);
    each.archive_path = folder + stem + ".zip";
    each.checksum = WriteZipArchive(each.archive_path, package.members);
    each.checksum_path = folder + stem + ".md5";
    WriteWholeFile(each.checksum_path, ChecksumFileText(each.checksum));
    // The same key, such as "file0=", is used in every section and ties a package's lines
    // together.
    const std::string key = "file" + std::to_string(i) + "=";
    key_files += key + package.key_file + "\r\n";
    md5s += key + md5 + "\r\n";
    names += key + package.name + "\r\n";
    urls += key + package.url + "\r\n";
    sizes += key + package.size + "\r\n";
    times += key + package.time + "\r\n";
    published.packages.push_back(each);
  }
  published.manifest_text = key_files + md5s + names + urls + sizes + times;
  published.manifest_path =
      folder + "xq_" + Lower(edition) + "_" + Lower(language) + "_optional_content.txt";
  WriteWholeFile(published.manifest_path, published.manifest_text);
  return published;
}

// Looks at the last three characters in any letter case and does not ask for a dot before them; a
// shorter name is compared whole. "A.MOD" gives "modules/".
std::string ContentFolderOf(const std::string& key_file) {
  const std::string ending = Lower(key_file.substr(key_file.size() < 3 ? 0 : key_file.size() - 3));
  for (const auto& [end, folder] : {std::pair{"mod", "modules/"},
                                    {"hak", "hak/"},
                                    {"bmu", "music/"},
                                    {"erf", "erf/"},
                                    {"bik", "movies/"},
                                    {"bic", "localvault/"},
                                    {"txt", "docs/"},
                                    {"htm", "docs/"}}) {
    if (ending == end) return folder;
  }
  return "";
}

// The bytes go through a file because a command line could not carry zero bytes or large contents.
std::string Md5OfBytes(const std::string& bytes) {
  TempFolder staging;
  const std::string path = staging.Path("bytes");
  WriteWholeFile(path, bytes);
  CommandResult result = RunCommand(
      "/usr/bin/python3 -c 'import hashlib,sys; print(hashlib.md5(open(sys.argv[1], "
      "\"rb\").read()).hexdigest())' " +
      ShellQuoted(path));
  std::string checksum = result.output.substr(0, 32);
  if (result.status != 0 || checksum.size() != 32) {
    throw std::runtime_error("cannot take the MD5 of " + path + ": " + result.output);
  }
  return checksum;
}

// Checks the plain files before anything is written, then builds the patch file, gathers the
// members, writes the archive with its copies, and writes the checksum file and manifest last,
// since the checksum is known only once the archive exists.
PublishedPatch PublishGamePatch(const std::string& old_folder, const std::string& new_folder,
                                const std::string& host_root, const GamePatchOptions& options) {
  const FileTree old_tree = ReadTree(old_folder);
  const FileTree new_tree = ReadTree(new_folder);
  for (const std::string& name : options.plain_files) {
    if (name.find('/') != std::string::npos || !new_tree.contains(name)) {
      throw std::logic_error("not a top-level file of the new game: " + name);
    }
  }
  const std::string new_digits = WithoutDots(options.new_version);

  PublishedPatch published;
  published.patch_file_name =
      options.patch_file_name.empty() ? "patch" + new_digits + ".rtp" : options.patch_file_name;
  published.archive_name = "xq_" + options.edition + "_" + options.language + "_from" +
                           WithoutDots(options.old_version) + "_to" + new_digits + ".zip";

  // The patch file covers what the plain files do not.
  TempFolder staging;
  // The plain files are left out of both trees. Left in the old one alone, they would look deleted
  // in the new game, and the patch would cover them after all.
  WriteTreeWithout(staging.Path("old"), old_tree, options.plain_files);
  WriteTreeWithout(staging.Path("new"), new_tree, options.plain_files);
  const std::string patch_path = staging.Path(published.patch_file_name);
  patchengine::BuildSummary summary;
  std::string error =
      patchengine::BuildPatch(staging.Path("old"), staging.Path("new"), patch_path, {}, summary);
  if (!error.empty()) throw std::runtime_error("cannot build the patch file: " + error);
  // The edit comes after the build but before archiving, so the archive's MD5 matches the edited
  // bytes and the damage shows only in the patch file itself.
  if (options.edit_patch_file) {
    std::string bytes = ReadWholeFile(patch_path);
    options.edit_patch_file(bytes);
    WriteWholeFile(patch_path, bytes);
  }

  // The order of this list is the order in the archive, with the patch file first. It is
  // compressed already, hence "stored".
  std::vector<MemberFile> members{{published.patch_file_name, patch_path, "stored"}};
  for (const std::string& name : options.plain_files) {
    members.push_back({name, new_folder + "/" + name});
    published.placed_members[name] = new_tree.at(name);
  }
  std::vector<ArchiveMember> written;
  if (options.notes) {
    written.push_back({"patch.txt", *options.notes});
    published.placed_members["patch.txt"] = *options.notes;
  }
  // The two control files are archived but not entered in `placed_members`, unlike the notes above
  // and the extra members below.
  if (options.iniupdate) written.push_back({"iniupdate.txt", *options.iniupdate});
  if (options.shortcut) written.push_back({"shortcut.txt", *options.shortcut});
  for (const ArchiveMember& extra : options.extra_members) {
    written.push_back(extra);
    published.placed_members[extra.name] = extra.contents;
  }
  // The staged files share the folder with the trees and the patch file, and are read when the
  // archive is written further down.
  for (MemberFile& file : MemberFiles(staging, written)) members.push_back(std::move(file));
  for (const MemberFile& member : members) published.member_names.push_back(member.name);

  std::vector<std::string> sites = options.sites;
  if (sites.empty()) sites.push_back("http://" + options.address + "/patches");
  for (const std::string& site : sites) {
    std::optional<std::string> folder = SiteFolder(site, options.address);
    if (!folder) continue;
    std::string path =
        host_root + "/" + (folder->empty() ? "" : *folder + "/") + published.archive_name;
    if (std::find(published.archive_paths.begin(), published.archive_paths.end(), path) ==
        published.archive_paths.end()) {
      published.archive_paths.push_back(path);
    }
  }
  // With every site on another host the archive is still written, so that `archive_path` and the
  // checksum have a file behind them.
  if (published.archive_paths.empty()) {
    published.archive_paths.push_back(host_root + "/patches/" + published.archive_name);
  }
  published.archive_path = published.archive_paths.front();
  // Written once and then copied, so the one checksum holds for every copy.
  published.checksum = WriteArchiveOfFiles(published.archive_path, members);
  for (size_t i = 1; i < published.archive_paths.size(); ++i) {
    std::filesystem::create_directories(
        std::filesystem::path(published.archive_paths[i]).parent_path());
    std::filesystem::copy_file(published.archive_path, published.archive_paths[i],
                               std::filesystem::copy_options::overwrite_existing);
  }

  const std::string manifest_folder = host_root + "/" + kManifestFolder + "/";
  const std::string stem = published.archive_name.substr(0, published.archive_name.size() - 4);
  published.checksum_path = manifest_folder + stem + ".md5";
  WriteWholeFile(published.checksum_path, ChecksumFileText(published.checksum));

  published.manifest_text = "LatestGameVersion=" + options.new_version + "\r\n";
  // Lists every site, those on other hosts included, though only sites on this host received an
  // archive.
  for (const std::string& site : sites) published.manifest_text += "site=" + site + "\r\n";
  published.manifest_path =
      manifest_folder + Lower("xq_" + options.edition + "_" + options.language + ".txt");
  WriteWholeFile(published.manifest_path, published.manifest_text);
  return published;
}

PublishedTalkTable PublishTalkTable(const std::string& host_root, const std::string& language_name,
                                    const FileTree& members) {
  PublishedTalkTable published;
  const std::string stem = Lower(language_name) + "_dialog";
  const std::string folder = host_root + "/" + kManifestFolder + "/";
  published.archive_name = stem + ".zip";
  published.archive_path = folder + published.archive_name;
  std::vector<ArchiveMember> archived;
  // The remaining fields keep their defaults, so each member is an ordinary deflated file.
  for (const auto& [name, contents] : members) archived.push_back({name, contents});
  published.checksum = WriteZipArchive(published.archive_path, archived);
  published.checksum_path = folder + stem + ".md5";
  WriteWholeFile(published.checksum_path, ChecksumFileText(published.checksum));
  return published;
}

void MakeGameVersions(const std::string& old_folder, const std::string& new_folder,
                      const GameFolderOptions& options) {
  GameFolderOptions old_options = options, new_options = options;
  old_options.version = {1, 0, 3, 0};
  new_options.version = {1, 0, 4, 0};
  // For a server the main executable is "brennor.exe", and its private build is what tells the two
  // versions apart for the updater.
  if (options.kind == GameKind::kServerOnly) {
    old_options.private_build = "0103";
    new_options.private_build = "0104";
  }
  MakeGameFolder(old_folder, old_options);
  MakeGameFolder(new_folder, new_options);

  // Built once and used for both games: the old one gets these bytes as they are, the new one an
  // edited copy, so the two files stay largely alike.
  const std::string models = BinaryLike(96 * 1024, 1);
  const std::string start_map = BinaryLike(8 * 1024, 2);
  const FileTree common = {{"data/textures.bif", BinaryLike(64 * 1024, 3)}};
  FileTree old_files = common, new_files = common;
  old_files["data/models.bif"] = models;
  old_files["data/old.bif"] = BinaryLike(16 * 1024, 4);
  old_files["maps/start.are"] = start_map;
  old_files["readme.txt"] = "Zarnoth 1.03\r\nRead the manual.\r\n";
  new_files["data/models.bif"] = ScatterEdits(models, 12, 5);
  new_files["data/new.bif"] = BinaryLike(24 * 1024, 6);
  new_files["maps/start.are"] = ScatterEdits(start_map, 3, 7);
  new_files["readme.txt"] = "Zarnoth 1.04\r\nRead the manual and the patch notes.\r\n";
  new_files["credits.txt"] = "Made by the Zarnoth team.\r\n";
  // Written after MakeGameFolder, beside the executables, "dialog.tlk" and "chitin.key", whose
  // names do not occur in these trees.
  WriteTree(old_folder, old_files);
  WriteTree(new_folder, new_files);
}

}  // namespace ravelin::test_support

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

struct zip_error;
struct zip_source;

namespace ravelin {

// One member of a ZIP archive, as its central directory describes it.
struct ZipMember {
  std::string name;  // the bytes as stored, either separator, no conversion
  uint64_t compressed_size = 0;
  uint64_t size = 0;        // the declared uncompressed size
  uint16_t method = 0;      // kZipMethodStored, kZipMethodDeflate, or another
  uint32_t crc = 0;         // the declared CRC-32 of the uncompressed bytes
  bool is_folder = false;   // the name ends with "/" or "\"
  bool is_symlink = false;  // made on Unix with a symbolic link's mode
  bool encrypted = false;
  // The mode an archiver on Unix recorded (file type and permission bits, as
  // in st_mode); none when the archive was made elsewhere or recorded 0.
  std::optional<uint32_t> unix_mode;
};

inline constexpr uint16_t kZipMethodStored = 0;
inline constexpr uint16_t kZipMethodDeflate = 8;

// Receives a member's bytes in order, a block at a time; a failure stops the
// read and is handed back by ReadMember.
using ZipSink = std::function<Status(const void* bytes, size_t size)>;

// A ZIP archive opened for reading (ZIP64 included). One thread at a time.
class ZipArchive {
 public:
  ZipArchive();
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  // Opens the archive at the host path `path` and reads its central
  // directory. kNotFound: no file there; kAccessDenied: it cannot be read
  // (also a folder); kCorrupt: it is no ZIP archive, or its directory is
  // damaged or cut short; kOther for the rest.
  Status Open(const std::string& path);
  // An archive made of the bytes `bytes`, which must stay alive and unchanged
  // while the object lives. Fails as Open does.
  Status OpenBytes(std::string_view bytes);

  const std::vector<ZipMember>& members() const { return members_; }

  // Decompresses member `index` and hands its bytes to `sink`. Only stored
  // and deflated members without encryption can be read (kOther for the
  // rest). The bytes handed over are checked as they come: more than the
  // declared size is kCorrupt at once, and at the end the count and the
  // CRC-32 must match the directory, else kCorrupt; a sink that has been
  // handed bytes of a member that then fails must throw them away. A
  // deflated member of up to kWholeMemberLimit bytes is decompressed in one
  // piece (and handed over in blocks of at most kZipBlockSize bytes); a
  // larger one is streamed.
  Status ReadMember(size_t index, const ZipSink& sink);

  static constexpr uint64_t kWholeMemberLimit = uint64_t{64} << 20;

 private:
  Status ReadWhole(size_t index, const ZipSink& sink);
  Status ReadStreamed(size_t index, const ZipSink& sink);
  Status LibraryError(std::string_view context, int zip_error, int system_error) const;
  Status MemberError(const ZipMember& member, zip_error* error) const;
  Status OpenSource(zip_source* source, zip_error& error);
  Status ReadDirectory();

  struct Handle;
  std::unique_ptr<Handle> handle_;
  std::string path_;
  std::vector<ZipMember> members_;
};

// The largest block ReadMember hands to its sink.
inline constexpr size_t kZipBlockSize = size_t{1} << 20;

// A folder that archive members are written into. Every file and folder it
// creates lies below it: names are relative, and no step of the way may
// leave it (a symbolic link inside it that points outside is refused; the
// kernel's confined lookup follows only links that stay inside). Existing
// names are matched case-insensitively (ASCII) when the exact spelling is
// missing, as on the platform the archives come from. One thread at a time.
class ExtractionFolder {
 public:
  ExtractionFolder();
  ~ExtractionFolder();
  ExtractionFolder(const ExtractionFolder&) = delete;
  ExtractionFolder& operator=(const ExtractionFolder&) = delete;

  // Opens the folder at the host path `path`, creating it and the missing
  // folders above it.
  Status Open(const std::string& path);

  // Makes sure the folder `relative` (named as for WriteMember) exists below
  // the folder, creating what is missing. kAccessDenied as WriteMember.
  Status MakeFolder(std::string_view relative);

  // Writes member `index` of `archive` as the file `relative` below the
  // folder: "/" between components, none empty, "." or "..". Missing
  // folders on the way are created. The bytes go to a new temporary file
  // beside the target (".unzip-<process id>-<number>.part"), which takes the
  // target's place once the member has been read whole and checked; so the
  // target is either what it was or the whole member, also when the process
  // is killed meanwhile, and a link at the target's name is replaced, never
  // followed. On failure the temporary file is removed. A regular file
  // already at the target's name is swapped with the temporary file and then
  // removed, where the file system can swap two names, rather than renamed
  // over (a rename over a file makes some file systems write the new data
  // out at once, which costs a disk round trip per member). Where no file
  // has the target's name, the bytes go to a file without a name in the
  // target's folder, which is given the name once whole: a kill then leaves
  // nothing, and the folder changes once (where the file system has no such
  // files, the temporary file does the same).
  //
  // The file keeps the permission bits (0777) of a regular file it replaces;
  // a new one takes the permission bits the archive records for a member
  // made on Unix, without set-id, sticky, group and other write bits (at
  // most 0755), and 0666 less the umask when none are recorded.
  //
  // Each folder is looked through when the first member goes into it (or
  // through it), and the temporary files that an extraction killed earlier
  // left there are removed: regular files named exactly as above, except
  // those that an extraction of this process is writing right now.
  //
  // kDiskFull: the file system lacks the member's declared size before the
  // start (the free space is asked for once per file system and then counted
  // down by the members written), or filled up while writing. kAccessDenied:
  // the file or a folder
  // of the way cannot be created (a folder or a file in the way, no right,
  // a link that leads outside). kCorrupt and kOther as ReadMember. The
  // name actually written (with the existing letter case where one matched)
  // is put in `written` on success.
  Status WriteMember(ZipArchive& archive, size_t index, std::string_view relative,
                     std::string& written);

  // True when the last MakeFolder or WriteMember failed because a folder of
  // the way leads outside the folder (a link to elsewhere).
  bool refused_outside() const;

  // Makes what the members written so far hold durable, in one flush of the
  // folder's file system: a power loss afterwards leaves no member empty,
  // also none that replaced a file.
  Status Sync();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// For the tests that kill an extraction mid-member: `hook` is called after
// each block that any ExtractionFolder writes to a temporary file, with the
// bytes of the member written so far. Empty: no call. Set it before the
// extraction starts.
void SetExtractionBlockHookForTesting(std::function<void(uint64_t written)> hook);

}  // namespace ravelin

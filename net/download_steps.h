#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/app_context.h"
#include "net/background_digest.h"
#include "platform/files.h"
#include "platform/status.h"

namespace ravelin {

// What one download gives its caller: 1 the file is on disk and passed its
// checksum (or had none to pass), 0 it failed and a retry is pointless, -1 it
// arrived but is not good and the same site may be tried once more.
using DownloadResult = int32_t;
inline constexpr DownloadResult kDownloadDone = 1;
inline constexpr DownloadResult kDownloadFailed = 0;
inline constexpr DownloadResult kDownloadRetry = -1;

// The steps that the HTTP and FTP downloads share. Worker thread only.

// A download's size in units of 1,024,000 bytes, as the size texts and the
// free-space rule count it.
float DownloadSizeUnits(uint64_t bytes);

// "12.0 MB" for 12 units and more than one, "391 KB" below one unit.
std::string DownloadSizeText(AppContext& context, float size_units);

// The megabytes (units of 1,048,576 bytes, truncated) that the calling user
// may still write on the drive of the current folder, counted from the two
// 32-bit halves of the byte count as the program always has, but in 64 bits,
// so that a drive with more than 4 TiB free never seems nearly full. False
// when the free space cannot be read.
[[nodiscard]] bool FreeMegabytesOfCurrentDrive(uint64_t& megabytes);

// The free-space rule: four times the download must fit on the drive of the
// current folder, counted in units of 1,048,576 bytes. When it does not, writes the red line that
// names the need and raises AbortFlag. A drive whose free space cannot be read passes.
void CheckFreeSpaceForDownload(AppContext& context, float size_units);

// What a download that stopped leaves beside its partial file, so that the
// next attempt can ask for the rest only: where the bytes came from, what the
// whole file must add up to, and what the server said identifies its copy
// (HTTP: its ETag, else its Last-Modified; FTP: the size it listed).
struct PartialRecord {
  std::string site;
  std::string remote_name;
  std::string expected_checksum;
  std::string validator;
  bool operator==(const PartialRecord&) const = default;
};

// The record as its file holds it, and back. False for a text that is not a
// record (another file, a torn write).
std::string PartialRecordText(const PartialRecord& record);
[[nodiscard]] bool ParsePartialRecord(std::string_view text, PartialRecord& record);

// The partial file of a download into `local_path`: "temp\<base name of
// local_path>.partial", always directly in the "temp" folder, whatever
// separators or ".." the name holds.
std::string PartialFilePath(std::string_view local_path);

// The local file of a download: the bytes go into its partial file in "temp"
// (PartialFilePath), with its record beside it ("<partial>.record"), made
// writable through the game's registered folder, fed block by block with the
// progress bar and the window title following the percentage, closed,
// checked, and renamed into the local path once the checksum passed. A
// download that stops keeps both, so that the next one can go on from where
// it stopped.
class DownloadTarget {
 public:
  // `local_path` is relative to the game folder (the current folder).
  DownloadTarget(AppContext& context, std::string local_path);
  ~DownloadTarget();
  DownloadTarget(const DownloadTarget&) = delete;
  DownloadTarget& operator=(const DownloadTarget&) = delete;

  // The number of bytes an earlier attempt kept that a download of
  // `remote_name` against `expected_checksum` may go on from, and in `record`
  // what it recorded; 0 when there is nothing to go on from (no partial, no
  // record, another file or checksum, no validator).
  uint64_t ResumableBytes(std::string_view remote_name, std::string_view expected_checksum,
                          PartialRecord& record) const;

  // Clears the read-only state of an earlier copy and opens the partial
  // file: kept up to `resume_from` bytes (which the digest takes first, and
  // the percentage counts as arrived) or started afresh for 0. Writes
  // `record` beside it unless its remote name is empty. `expected_length` is
  // the whole file's length, what the percentage counts against. On failure
  // writes the red line of an unwritable file and its cause itself, and
  // returns the file error.
  Status Open(uint64_t expected_length, const PartialRecord& record = {}, uint64_t resume_from = 0);
  // Writes one block and moves the percentage on. A failing write returns
  // the file error (kDiskFull for a full drive), whose message, naming the
  // local path, the transfers show as their error text, as they do a
  // failure of the client.
  Status Write(const char* bytes, size_t size);
  // Writes out and closes the file; fails like Write.
  Status Close();

  // The checksum step after a finished transfer: the lines of a passed or
  // failed check; true when it passed (an empty or malformed expected text
  // passes). The digest is the one taken of the bytes as they were written
  // (after those kept from an earlier attempt), on a thread beside the
  // transfer, so the file is not read a second time.
  [[nodiscard]] bool Verify(std::string_view expected_checksum);

  // Puts the checked file into the local path and deletes the record; the
  // end of a download with the result 1. Fails with the file error.
  [[nodiscard]] Status Commit();
  // Deletes an earlier copy in the local path and keeps the partial file
  // and its record for the next attempt; for a transfer that stopped.
  void Keep();
  // Deletes an earlier copy, the partial file and its record; for a file
  // that arrived but failed its check.
  void Discard();

 private:
  Status FileError(const Status& failure) const;
  // Hands arrived bytes to the digests.
  void Feed(const char* bytes, size_t size);
  void DeleteLocalCopy();

  AppContext& context_;
  std::string local_path_;
  std::string host_path_;
  std::string partial_path_;
  std::string record_path_;
  uint64_t expected_length_ = 1;
  uint64_t received_ = 0;
  int32_t shown_percent_ = 0;
  FileWriter writer_;
  BackgroundDigest digest_;
  // With the publisher's keys: the file's signature message under its remote
  // name, fed on a thread of its own as the bytes arrive, handed to the
  // context by Commit for the signature check (net/download_signature.h).
  std::string signature_name_;
  std::shared_ptr<Ed25519Verifier> signature_message_;
  std::unique_ptr<BackgroundFeed> signature_feed_;
};

// What both transfers do once the last block has arrived: closes `target`,
// then tells "Download aborted" in red after an abort, or "Done downloading"
// and checks the file against `expected_checksum`, setting `checksum_ok`.
// An empty checksum text is skipped with a debug line when
// `skip_empty_checksum` (FTP) and fails the check otherwise (HTTP). The
// target's failure to close is returned, its message for the user.
[[nodiscard]] Status EndTransfer(AppContext& context, DownloadTarget& target,
                                 std::string_view expected_checksum, bool skip_empty_checksum,
                                 bool& checksum_ok);

// The red line of an error text and the result that goes with the state of
// the download, the first that applies: an error text gives 0, an abort 0, a
// failed check -1, otherwise 1 (or 0 with the file error's red line when the
// checked file cannot be put in place). Deletes the local file for every
// result but 1; the partial file stays for 0 and goes for -1.
// `abort_line` is written as a debug line when the result comes from an abort
// and is not empty.
[[nodiscard]] DownloadResult FinishDownload(AppContext& context, DownloadTarget& target,
                                            const std::string& error_text, bool checksum_ok,
                                            std::string_view abort_line);

// The layer's error text as the user sees it: at most 254 characters.
std::string LayerErrorText(std::string_view message);

// The white line of a download that goes on from `offset` bytes kept by an
// earlier attempt.
void LogResumedDownload(AppContext& context, uint64_t offset);

}  // namespace ravelin

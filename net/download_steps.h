#pragma once

#include <cstdint>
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

// The local file of a download: made writable through the game's registered
// folder, opened, fed block by block with the progress bar and the window
// title following the percentage, closed and checked.
class DownloadTarget {
 public:
  // `local_path` is relative to the game folder (the current folder).
  DownloadTarget(AppContext& context, std::string local_path);
  ~DownloadTarget();
  DownloadTarget(const DownloadTarget&) = delete;
  DownloadTarget& operator=(const DownloadTarget&) = delete;

  // Clears the read-only state of an earlier copy and opens the file;
  // `expected_length` is what the percentage counts against. On failure
  // writes the red line of an unwritable file and its cause itself, and
  // returns the file error.
  Status Open(uint64_t expected_length);
  // Writes one block and moves the percentage on. A failing write returns
  // the file error (kDiskFull for a full drive), whose message the transfers
  // show as their error text, as they do a failure of the client.
  Status Write(const char* bytes, size_t size);
  // Writes out and closes the file; fails like Write.
  Status Close();

  // The checksum step after a finished transfer: the lines of a passed or
  // failed check; true when it passed (an empty or malformed expected text
  // passes). The digest is the one taken of the bytes as they were written,
  // on a thread beside the transfer, so the file is not read a second time.
  [[nodiscard]] bool Verify(std::string_view expected_checksum);

  // Makes the file writable again and deletes it; for every result but 1.
  void Discard();
  // Makes the file writable again; the end of every download.
  void Release();

 private:
  AppContext& context_;
  std::string local_path_;
  std::string host_path_;
  uint64_t expected_length_ = 1;
  uint64_t received_ = 0;
  int32_t shown_percent_ = 0;
  FileWriter writer_;
  BackgroundDigest digest_;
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
// failed check -1, otherwise 1. Deletes the local file for every result but 1.
// `abort_line` is written as a debug line when the result comes from an abort
// and is not empty.
[[nodiscard]] DownloadResult FinishDownload(AppContext& context, DownloadTarget& target,
                                            const std::string& error_text, bool checksum_ok,
                                            std::string_view abort_line);

// The layer's error text as the user sees it: at most 254 characters.
std::string LayerErrorText(std::string_view message);

}  // namespace ravelin

#include "net/download_steps.h"

#include <cstdio>

#include "checksum/file_checksum.h"
#include "core/event_log.h"
#include "core/message_catalogue.h"
#include "core/message_ids.h"
#include "core/progress.h"
#include "install/registry_access.h"
#include "platform/paths.h"

namespace ravelin {

float DownloadSizeUnits(uint64_t bytes) { return static_cast<float>(bytes) * 9.765625e-07f; }

std::string DownloadSizeText(AppContext& context, float size_units) {
  char number[64];
  if (size_units >= 1.0f) {
    std::snprintf(number, sizeof number, "%.1f", size_units);
    return number + LoadMessage(context, kMsgMegabytes);
  }
  std::snprintf(number, sizeof number, "%.0f", size_units * 1000);
  return number + LoadMessage(context, kMsgKilobytes);
}

bool FreeMegabytesOfCurrentDrive(uint64_t& megabytes) {
  std::string folder;
  uint64_t free_bytes = 0;
  if (!CurrentFolder(folder).ok() || !FreeBytesForCaller(folder, free_bytes).ok()) return false;
  // In 32 bits a drive with more than 4 TiB free wraps around.
  uint64_t high = free_bytes >> 32;
  uint64_t low = free_bytes & 0xFFFFFFFFu;
  megabytes = (high * 4194303u + low / 1024u) / 1024u;
  return true;
}

void CheckFreeSpaceForDownload(AppContext& context, float size_units) {
  float need = size_units * 4.0f;
  uint64_t free_units = 0;
  if (!FreeMegabytesOfCurrentDrive(free_units)) return;
  if (need <= static_cast<float>(free_units)) return;
  std::string text = LoadBaseMessage(kMsgDiskFull);
  size_t marker = text.find("<000>");
  if (marker != std::string::npos) text.replace(marker, 5, DownloadSizeText(context, need));
  WriteLog(context, text, "", false, kRed);
  context.flags.AbortFlag = true;
}

std::string LayerErrorText(std::string_view message) { return std::string(message.substr(0, 254)); }

DownloadTarget::DownloadTarget(AppContext& context, std::string local_path)
    : context_(context), local_path_(std::move(local_path)), host_path_(HostPath(local_path_)) {}

DownloadTarget::~DownloadTarget() = default;

Status DownloadTarget::Open(uint64_t expected_length) {
  expected_length_ = expected_length == 0 ? 1 : expected_length;
  std::string install_path;
  {
    QuietRegistryReports quiet;
    if (ReadRegString(context_, context_.install.GameRegistryKey, "Path", install_path)) {
      SetFileAttributes(HostPath(install_path + "\\" + local_path_), kFileAttributeNormal)
          .IgnoreError("the open below says when the file cannot be written");
    }
  }
  Status opened = writer_.Open(host_path_);
  if (!opened.ok()) {
    WriteLogMessage(context_, kMsgPatchFileWriteFailed, "", false, kRed);
    LogFileErrorCause(context_, FileErrorCauseOf(opened));
  }
  return opened;
}

Status DownloadTarget::Write(const char* bytes, size_t size) {
  received_ += size;
  auto percent = static_cast<int32_t>(static_cast<double>(received_) * 100.0 /
                                      static_cast<double>(expected_length_));
  if (percent != shown_percent_) {
    shown_percent_ = percent;
    SetMainProgressPercent(context_, percent);
    context_.ui.ShowWindowText(
        WindowText::kTitle,
        "Ravelin - " + std::to_string(percent) + "% " + LoadMessage(context_, kMsgDownloaded),
        context_.display_code_page);
  }
  digest_.Update(bytes, size);
  return writer_.Write(bytes, size);
}

Status DownloadTarget::Close() { return writer_.Close(); }

bool DownloadTarget::Verify(std::string_view expected_checksum) {
  std::string computed;
  unsigned char digest[16];
  digest_.Final(digest);
  if (VerifyDigestChecksum(digest, expected_checksum, computed) == 1) {
    WriteLogMessage(context_, kMsgChecksumPassed, computed, true, kWhite);
    return true;
  }
  WriteLogMessage(context_, kMsgChecksumFailed, computed, true, kRed);
  return false;
}

void DownloadTarget::Release() {
  writer_.Close().IgnoreError("a finished transfer closed it already and said how that went");
  SetFileAttributes(host_path_, kFileAttributeNormal)
      .IgnoreError("a file never opened has no attribute to clear");
}

void DownloadTarget::Discard() {
  Release();
  DeleteFile(host_path_).IgnoreError("a file never opened is not there to delete");
}

Status EndTransfer(AppContext& context, DownloadTarget& target, std::string_view expected_checksum,
                   bool skip_empty_checksum, bool& checksum_ok) {
  Status closed = target.Close();
  if (!closed.ok()) return closed;
  if (context.flags.AbortFlag) {
    WriteLogMessage(context, kMsgDownloadAborted, "", false, kRed);
  } else {
    WriteLog(context, LoadMessage(context, kMsgDoneDownloading) + " ", "", false, kWhite);
    if (skip_empty_checksum && expected_checksum.empty()) {
      WriteLog(context, "Skipping checksum.", "", true, kWhite);
      checksum_ok = true;
    } else {
      checksum_ok = target.Verify(expected_checksum);
    }
  }
  return Status::Ok();
}

DownloadResult FinishDownload(AppContext& context, DownloadTarget& target,
                              const std::string& error_text, bool checksum_ok,
                              std::string_view abort_line) {
  if (!error_text.empty()) {
    WriteLog(context, error_text, "", false, kRed);
    target.Discard();
    return kDownloadFailed;
  }
  if (context.flags.AbortFlag) {
    if (!abort_line.empty()) WriteLog(context, abort_line, "", true, kWhite);
    target.Discard();
    return kDownloadFailed;
  }
  if (!checksum_ok) {
    WriteLogMessage(context, kMsgPatchDownloadFailed, "", false, kRed);
    target.Discard();
    return kDownloadRetry;
  }
  target.Release();
  return kDownloadDone;
}

}  // namespace ravelin

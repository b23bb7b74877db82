/*
 * Carries out the parts of a download that do not depend on the protocol: size texts, the
 * free-space rule, the record of an interrupted transfer, and the local file itself. A caller asks
 * ResumableBytes what an earlier attempt left, then calls Open, Write for the blocks in file
 * order, EndTransfer and last FinishDownload, which commits, keeps or discards the file. Arriving
 * bytes go to the digests as well as to the partial file. The steps share AbortFlag: the
 * free-space rule raises it, EndTransfer and FinishDownload read it.
 */
#include "net/download_steps.h"

#include <algorithm>
#include <cstdio>

#include "checksum/file_checksum.h"
#include "checksum/publisher_signature.h"
#include "core/event_log.h"
#include "core/message_catalogue.h"
#include "core/message_ids.h"
#include "core/progress.h"
#include "install/registry_access.h"
#include "platform/paths.h"
#include "platform/updater_files.h"

namespace ravelin {

float DownloadSizeUnits(uint64_t bytes) { return static_cast<float>(bytes) * 9.765625e-07f; }

// One unit is 1000 blocks of 1024 bytes, so a size below one unit times 1000 counts such blocks:
// 400,384 bytes are 0.391 units and give "391".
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
  // Nothing is returned, so this flag is the caller's only sign; its transfer loop must test it
  // before reading.
  context.flags.AbortFlag = true;
}

std::string LayerErrorText(std::string_view message) { return std::string(message.substr(0, 254)); }

namespace {

constexpr char kRecordFirstLine[] = "ravelin partial download";
constexpr char kPartialSuffix[] = ".partial";
constexpr char kRecordSuffix[] = ".record";
constexpr size_t kKeptBlockSize = 64 * 1024;

// One "name value" line of a record; values never hold a line break.
void AddRecordLine(std::string& text, std::string_view name, std::string_view value) {
  text += name;
  text += ' ';
  // A line break inside a value would make ParsePartialRecord refuse the record. Each CR and LF
  // becomes one space, and the value reads back in that changed form.
  for (char c : value) text += (c == '\r' || c == '\n') ? ' ' : c;
  text += '\n';
}

}  // namespace

std::string PartialRecordText(const PartialRecord& record) {
  std::string text = std::string(kRecordFirstLine) + "\n";
  AddRecordLine(text, "site", record.site);
  AddRecordLine(text, "remote", record.remote_name);
  AddRecordLine(text, "checksum", record.expected_checksum);
  AddRecordLine(text, "validator", record.validator);
  return text;
}

// The lines must come in the order in which PartialRecordText writes them, with nothing after the
// fourth. Fields are collected in `parsed` and moved out only at the end, so a refused text leaves
// `record` as it was.
bool ParsePartialRecord(std::string_view text, PartialRecord& record) {
  PartialRecord parsed;
  std::string* fields[] = {&parsed.site, &parsed.remote_name, &parsed.expected_checksum,
                           &parsed.validator};
  const std::string_view names[] = {"site", "remote", "checksum", "validator"};
  const std::string_view first_line = kRecordFirstLine;
  if (!text.starts_with(first_line) || text.size() <= first_line.size() ||
      text[first_line.size()] != '\n') {
    return false;
  }
  text.remove_prefix(first_line.size() + 1);
  for (size_t field = 0; field < 4; ++field) {
    size_t end = text.find('\n');
    if (end == std::string_view::npos) return false;
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    // A name followed by a space alone is a valid empty value: "checksum " has 9 characters
    // against the name's 8 and yields an empty string.
    if (!line.starts_with(names[field]) || line.size() <= names[field].size() ||
        line[names[field].size()] != ' ') {
      return false;
    }
    *fields[field] = std::string(line.substr(names[field].size() + 1));
  }
  if (!text.empty()) return false;
  record = std::move(parsed);
  return true;
}

std::string PartialFilePath(std::string_view local_path) {
  // Without a separator find_last_of gives npos, and npos + 1 is 0, so the whole name is kept. Two
  // local paths with the same base, such as "a\x.pak" and "b\x.pak", share one partial; the
  // record's remote name and checksum tell whose it is.
  std::string_view base = local_path.substr(local_path.find_last_of("\\/") + 1);
  // A name of dots alone would make a partial named after the folder above.
  if (base.find_first_not_of('.') == std::string_view::npos) base = "download";
  return std::string(kTempFolder) + "\\" + std::string(base) + kPartialSuffix;
}

DownloadTarget::DownloadTarget(AppContext& context, std::string local_path)
    : context_(context),
      local_path_(std::move(local_path)),
      host_path_(HostPath(local_path_)),
      partial_path_(HostPath(PartialFilePath(local_path_))),
      record_path_(partial_path_ + kRecordSuffix) {}

// Members are destroyed in reverse order of declaration, so the signature feed goes before the
// message its callback points to.
DownloadTarget::~DownloadTarget() = default;

// The tests stop at the first that fails. `record` is filled as soon as the text parses, even if 0
// is returned afterwards. The site and the validator are not compared with current ones here; the
// caller must judge them before it uses the size.
uint64_t DownloadTarget::ResumableBytes(std::string_view remote_name,
                                        std::string_view expected_checksum,
                                        PartialRecord& record) const {
  std::string text;
  uint64_t size = 0;
  FileKind kind;
  if (!ReadFileBytes(record_path_, text).ok() || !ParsePartialRecord(text, record) ||
      record.remote_name != remote_name || record.expected_checksum != expected_checksum ||
      record.validator.empty() || !GetFileKind(partial_path_, kind).ok() ||
      kind != FileKind::kFile || !LiesInsideFolder(HostPath(kTempFolder), partial_path_) ||
      !GetFileSize(partial_path_, size).ok()) {
    return 0;
  }
  return size;
}

Status DownloadTarget::Open(uint64_t expected_length, const PartialRecord& record,
                            uint64_t resume_from) {
  // Write divides by this length, so it must not be 0.
  expected_length_ = expected_length == 0 ? 1 : expected_length;
  std::string install_path;
  {
    QuietRegistryReports quiet;
    if (ReadRegString(context_, context_.install.GameRegistryKey, "Path", install_path)) {
      SetFileAttributes(HostPath(install_path + "\\" + local_path_), kFileAttributeNormal)
          .IgnoreError("the open below says when the file cannot be written");
    }
  }
  // The local path is tried first, so that a file that could never be put
  // in place fails now, with the error of that file; an earlier copy goes.
  Status opened = writer_.Open(host_path_);
  if (opened.ok()) {
    opened = writer_.Close();
    DeleteFile(host_path_).IgnoreError("the rename at the end replaces what is left");
  }
  if (opened.ok()) opened = EnsureFolder(HostPath(kTempFolder));
  // What lies in the partial's place and leads out of "temp" is not written
  // through: it is removed, and the download starts afresh.
  if (opened.ok() && PathExists(partial_path_) &&
      !LiesInsideFolder(HostPath(kTempFolder), partial_path_)) {
    DeleteFile(partial_path_).IgnoreError("the open below says when it is still in the way");
    resume_from = 0;
  }
  if (opened.ok() && !record.remote_name.empty()) {
    opened = ReplaceFileContents(record_path_, PartialRecordText(record));
  }
  // Cleared first, so that a message from an earlier download cannot be taken for this one; Commit
  // sets it again.
  context_.downloaded_file_message = {};
  if (opened.ok() && !context_.publisher_keys.empty() && !record.remote_name.empty()) {
    signature_name_ = record.remote_name;
    signature_message_ = std::make_shared<Ed25519Verifier>();
    StartFileSignatureMessage(signature_name_, *signature_message_);
    // The feed must exist before the kept bytes are read below, since they belong to the message
    // too. The callback holds a plain pointer; `signature_message_` keeps the object alive.
    signature_feed_ = std::make_unique<BackgroundFeed>(
        [message = signature_message_.get()](const char* bytes, size_t size) {
          message->Update(bytes, size);
        });
  }
  if (opened.ok()) {
    opened = resume_from > 0 ? writer_.OpenKeeping(partial_path_, resume_from)
                             : writer_.Open(partial_path_);
  }
  if (opened.ok() && resume_from > 0) {
    FileReader kept;
    opened = kept.Open(partial_path_);
    std::string block(kKeptBlockSize, '\0');
    // The kept bytes go through the digests first, because the checksum is that of the whole file.
    // With 150,000 bytes kept, full reads give blocks of 65,536, 65,536 and 18,928.
    for (uint64_t offset = 0; opened.ok() && offset < resume_from;) {
      size_t got = 0;
      opened = kept.ReadAt(
          offset, block.data(),
          static_cast<size_t>(std::min<uint64_t>(block.size(), resume_from - offset)), got);
      // An end of file before `resume_from` would otherwise leave `offset` unchanged and the loop
      // running for good.
      if (opened.ok() && got == 0) opened = Status::Error(StatusCode::kCorrupt, partial_path_);
      Feed(block.data(), got);
      offset += got;
    }
    received_ = resume_from;
  }
  if (!opened.ok()) {
    WriteLogMessage(context_, kMsgPatchFileWriteFailed, "", false, kRed);
    LogFileErrorCause(context_, FileErrorCauseOf(opened));
  }
  return opened;
}

// Swaps the path at the front of the message: with the paths "temp\a.pak.partial" and "a.pak",
// "temp\a.pak.partial: text" becomes "a.pak: text". The colon in the test leaves a message about
// the record alone, whose path starts with the same characters.
Status DownloadTarget::FileError(const Status& failure) const {
  // The user knows the file by its local name, not by the partial's.
  const std::string& message = failure.message();
  if (!message.starts_with(partial_path_ + ":")) return failure;
  return Status::Error(failure.code(), host_path_ + message.substr(partial_path_.size()));
}

void DownloadTarget::Feed(const char* bytes, size_t size) {
  digest_.Update(bytes, size);
  if (signature_feed_) signature_feed_->Update(bytes, size);
}

Status DownloadTarget::Write(const char* bytes, size_t size) {
  received_ += size;
  // The percentage is cut, not rounded, and has no cap: 15,000 of 2,000,000 bytes is 0, and a file
  // longer than expected goes past 100. The bar and the title change only when the whole number
  // does.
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
  // The digests take the block before the outcome of the write is known, so a failed write must
  // end the transfer; the same block cannot be written again.
  Feed(bytes, size);
  Status written = writer_.Write(bytes, size);
  return written.ok() ? written : FileError(written);
}

Status DownloadTarget::Close() {
  Status closed = writer_.Close();
  return closed.ok() ? closed : FileError(closed);
}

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

// Closing comes first for the sake of Discard, which deletes the partial afterwards: on Windows an
// open handle can block that. A read-only attribute would likewise stop the deletion of the local
// copy.
void DownloadTarget::DeleteLocalCopy() {
  writer_.Close().IgnoreError("a finished transfer closed it already and said how that went");
  SetFileAttributes(host_path_, kFileAttributeNormal)
      .IgnoreError("a file never there has no attribute to clear");
  DeleteFile(host_path_).IgnoreError("an earlier copy is not always there to delete");
}

Status DownloadTarget::Commit() {
  writer_.Close().IgnoreError("a finished transfer closed it already and said how that went");
  SetFileAttributes(host_path_, kFileAttributeNormal)
      .IgnoreError("a file never there has no attribute to clear");
  if (PathExists(host_path_)) {
    KeepPermissionsOf(host_path_, partial_path_)
        .IgnoreError("the new copy is readable and writable as it was made");
  }
  Status placed = RenameOver(partial_path_, host_path_);
  // The record is deleted only once the rename has worked; after a failure it and the partial are
  // still there for Keep.
  if (!placed.ok()) return placed;
  DeleteFile(record_path_).IgnoreError("a record left behind names a partial that is gone");
  if (signature_feed_) {
    signature_feed_->Finish();
    signature_feed_.reset();
    context_.downloaded_file_message = {host_path_, signature_name_, signature_message_};
  }
  return Status::Ok();
}

void DownloadTarget::Keep() { DeleteLocalCopy(); }

// Bytes that failed the check must not be resumed, so the partial goes too and a retry starts from
// the first byte.
void DownloadTarget::Discard() {
  DeleteLocalCopy();
  DeleteFile(partial_path_).IgnoreError("a partial never made is not there to delete");
  DeleteFile(record_path_).IgnoreError("a record never written is not there to delete");
}

void LogResumedDownload(AppContext& context, uint64_t offset) {
  WriteLog(context, "Resuming download at " + std::to_string(offset) + " bytes", "", false, kWhite);
}

// After an abort or a failed close `checksum_ok` keeps the caller's value, so the caller has to
// start it as false.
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
    target.Keep();
    return kDownloadFailed;
  }
  // The flag is read again here, so an abort raised after the check passed still ends as failed,
  // with the partial kept.
  if (context.flags.AbortFlag) {
    if (!abort_line.empty()) WriteLog(context, abort_line, "", true, kWhite);
    target.Keep();
    return kDownloadFailed;
  }
  if (!checksum_ok) {
    WriteLogMessage(context, kMsgPatchDownloadFailed, "", false, kRed);
    target.Discard();
    return kDownloadRetry;
  }
  Status placed = target.Commit();
  if (!placed.ok()) {
    WriteLog(context, LayerErrorText(placed.message()), "", false, kRed);
    target.Keep();
    return kDownloadFailed;
  }
  return kDownloadDone;
}

}  // namespace ravelin

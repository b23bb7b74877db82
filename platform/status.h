#pragma once

#include <string>
#include <string_view>

namespace ravelin {

// What kind of failure a platform call met. Callers decide by this category
// and never by a system error number, which stays inside the platform layer.
enum class StatusCode {
  kOk,
  kNotFound,      // the file, folder, key, value or host is not there
  kAccessDenied,  // no right to do it (also: a read-only file system; a folder
                  // where a file was expected)
  kCorrupt,       // the data is there but does not parse or is not valid text
  kDiskFull,      // no space left (or the user's quota is used up)
  kTimedOut,      // gave up waiting (a receive's time-out)
  kOther,
};

// The result of a platform call: a category and a message made where the
// failure was met, "context: the system's reason" ("machine.reg: Permission
// denied"), for the log and for the user.
//
// How the layers report errors:
// - platform/ returns a Status from every call that can fail, its category
//   set once where the system's error is read (PosixError and its like).
// - install/, net/, manifest/ and the layers above follow the operations'
//   own contracts (true/false, a number, an error text) and tell the user
//   through the log; where a platform failure changes what they do, they
//   test its category. A number the log shows in the system's own terms (a
//   file error cause, a Windows Sockets error number) comes from the
//   platform, in one function per kind.
// - patchengine/ keeps its own error numbers at its C boundary.
class [[nodiscard]] Status {
 public:
  // Drops the result on purpose; `reason` says why a failure here loses
  // nothing (a best-effort clean-up, a step that is checked again later).
  void IgnoreError(std::string_view reason) const { static_cast<void>(reason); }
  Status() = default;
  static Status Ok() { return Status(); }
  static Status Error(StatusCode code, std::string message) {
    return Status(code == StatusCode::kOk ? StatusCode::kOther : code, std::move(message));
  }

  // A failure the system reported with its own error number `system_error`.
  static Status SystemError(StatusCode code, std::string message, int system_error) {
    Status status = Error(code, std::move(message));
    status.system_error_ = system_error;
    return status;
  }

  bool ok() const { return code_ == StatusCode::kOk; }
  StatusCode code() const { return code_; }
  const std::string& message() const { return message_; }
  // The system's own error number behind the failure; 0 when there is none.
  // Only the platform layer reads it, where it maps a failure to a number a
  // log line shows (FileErrorCauseOf); everyone else tests code().
  int system_error() const { return system_error_; }

 private:
  Status(StatusCode code, std::string message) : code_(code), message_(std::move(message)) {}

  StatusCode code_ = StatusCode::kOk;
  std::string message_;
  int system_error_ = 0;
};

// "context: strerror(error)", with the category of the system's error number
// `error`.
Status PosixError(std::string_view context, int error);

// The category of the system's error number `error`; 0 counts as kOther, as
// a failure that left no number.
StatusCode StatusCodeOfPosixError(int error);

}  // namespace ravelin

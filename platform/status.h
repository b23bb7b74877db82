#pragma once

#include <string>
#include <string_view>

namespace ravelin {

// The result of a platform call: a code (0 = success, otherwise the system's
// error number) and a message made in one place, so that callers never look at
// a bare errno.
class Status {
 public:
  Status() = default;
  static Status Ok() { return Status(); }
  static Status Error(int code, std::string message) { return Status(code, std::move(message)); }

  bool ok() const { return code_ == 0; }
  int code() const { return code_; }
  const std::string& message() const { return message_; }

 private:
  Status(int code, std::string message) : code_(code), message_(std::move(message)) {}

  int code_ = 0;
  std::string message_;
};

// "context: strerror(error)" with the error number as the code.
Status PosixError(std::string_view context, int error);

}  // namespace ravelin

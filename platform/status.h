// Failure reporting of the platform layer: one DOS-style code per failure,
// with the host error and the file it concerns kept for messages.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

// The failure codes that hangstat and hsmigrat report (their numbering is the
// DOS one the programs always used).
enum Code : int {
  kOk = 0,
  kInvalidArgument = 5,
  kBadFileNumber = 52,
  kFileNotFound = 53,
  kFileAlreadyOpen = 55,
  kDeviceIo = 57,
  kDiskFull = 61,
  kReadPastEnd = 62,
  kTooManyFiles = 67,
  kPermissionDenied = 70,  // locked by another program
  kPathFileAccess = 75,
  kPathNotFound = 76,
};

struct Status {
  int code = kOk;    // one of Code, 0 on success
  int sys = 0;       // host errno behind it, 0 when the failure is not the host's
  std::string path;  // the file or directory concerned, may be empty

  bool ok() const { return code == kOk; }
  explicit operator bool() const { return ok(); }
  // "code (host text): path", for logs and test failures.
  std::string message() const;
};

// The one table from host errors to the codes above.
Status status_from_errno(int err, std::string_view path);
inline Status failure(int code, std::string_view path = {}) {
  return Status{code, 0, std::string(path)};
}

// A value or the Status that explains why there is none.
template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  Result(Status status) : status_(std::move(status)) {
    if (status_.ok()) status_.code = kInvalidArgument;  // a failure must say it failed
  }
  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Status& status() const { return status_; }
  T& value() & { return *value_; }
  T&& value() && { return std::move(*value_); }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

 private:
  std::optional<T> value_;
  Status status_;
};

}  // namespace platform

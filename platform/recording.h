// Internal to the platform layer: the disk-change record of the test build.
// Each hook is handed the host call's result, writes one record when the
// call succeeded and PLATFORM_RECORD names a file, and passes the result on
// with errno untouched, so that a wrapper stays one expression.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace platform::record {

#ifdef PLATFORM_FAULT_INJECTION
int opened(const std::string& path, int flags, int fd);
ssize_t wrote(int fd, const void* buf, ssize_t r);                   // at the file position
ssize_t wrote_at(int fd, const void* buf, ssize_t r, off_t offset);  // a positioned write
int truncated(int fd, off_t length, int r);
int synced(int fd, int r);
int renamed(const std::string& from, const std::string& to, int r);
int linked(const std::string& from, const std::string& to, int r);
int unlinked(const std::string& path, int r);
int unlinked_at(int dfd, const char* name, int r);
int made_directory(const std::string& path, int r);
int removed_directory(const std::string& path, int r);
int changed_mode(int fd, mode_t mode, int r);
#else
inline int opened(const std::string&, int, int fd) {
  return fd;
}
inline ssize_t wrote(int, const void*, ssize_t r) {
  return r;
}
inline ssize_t wrote_at(int, const void*, ssize_t r, off_t) {
  return r;
}
inline int truncated(int, off_t, int r) {
  return r;
}
inline int synced(int, int r) {
  return r;
}
inline int renamed(const std::string&, const std::string&, int r) {
  return r;
}
inline int linked(const std::string&, const std::string&, int r) {
  return r;
}
inline int unlinked(const std::string&, int r) {
  return r;
}
inline int unlinked_at(int, const char*, int r) {
  return r;
}
inline int made_directory(const std::string&, int r) {
  return r;
}
inline int removed_directory(const std::string&, int r) {
  return r;
}
inline int changed_mode(int, mode_t, int r) {
  return r;
}
#endif

}  // namespace platform::record

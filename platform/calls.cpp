// The host's calls with the fault plans and the disk record around them.
#include "platform/calls.h"

#include <cerrno>

#include "platform/fault_hooks.h"
#include "platform/recording.h"
#include "platform/shared.h"

namespace platform::sys {

namespace {

using faults::Kind;

// True (with errno set) when the plans make this call of `kind` fail.
bool refused(Kind kind) {
  // A zero from the plans means the call goes ahead. Any other value is the errno the caller will
  // find, just as after a real failure of the host.
  if (int e = fault_error(kind)) {
    errno = e;
    return true;
  }
  return false;
}

// A transfer the plans may fail or halve.
template <class Call>
long transfer(Kind kind, std::size_t n, Call call) {
  // Stays false unless the plans ask for a short transfer, which is not an error: the host call is
  // still made, with fewer bytes.
  bool halve = false;
  if (int e = fault_error(kind, &halve)) {
    errno = e;
    return -1;
  }
  // A halved transfer of 4096 bytes asks the host for 2048, and one of 1 byte asks for 0. The
  // result is the host's own count, so callers see a short transfer as they would a real one.
  const long r = call(halve ? n / 2 : n);
  // Marked only when the host call succeeded; a -1 here is the host's own error and not a planned
  // short transfer.
  if (halve && r >= 0) mark_short_transfer();
  return r;
}

}  // namespace

Handle open(const std::string& path, const host::OpenHow& how) {
  if (refused(Kind::kOpen)) return host::kNoHandle;
  const Handle h = host::open(path, how);
  // The later records of writes, truncations, syncs and mode changes pass only the handle, so path
  // and handle are reported together here.
  if (h != host::kNoHandle) record::opened(path, how, h);
  return h;
}

long read(Handle h, void* buf, std::size_t n, std::int64_t at) {
  // The lambda must use m, not n, or a halving by the plans would have no effect.
  return transfer(Kind::kRead, n, [&](std::size_t m) { return host::read(h, buf, m, at); });
}

long write(Handle h, const void* buf, std::size_t n, std::int64_t at) {
  const long r =
      transfer(Kind::kWrite, n, [&](std::size_t m) { return host::write(h, buf, m, at); });
  // Records r, the bytes the host took, and not n: a 100-byte write halved by the plans is
  // recorded as 50.
  if (r >= 0) record::wrote(h, buf, r, at);
  return r;
}

std::int64_t seek(Handle h, std::int64_t offset, host::Whence whence) {
  if (refused(Kind::kSeek)) return -1;
  return host::seek(h, offset, whence);
}

std::int64_t tell(Handle h) {
  if (refused(Kind::kTell)) return -1;
  // A move of zero from the current position yields that position. It calls the host and not
  // seek() above, so that a tell is not also counted as a seek.
  return host::seek(h, 0, host::Whence::kCurrent);
}

int truncate(Handle h, std::uint64_t length) {
  if (refused(Kind::kTruncate)) return -1;
  const int r = host::truncate(h, length);
  if (r == 0) record::truncated(h, length);
  return r;
}

int sync(Handle h) {
  if (refused(Kind::kSync)) return -1;
  const int r = host::sync(h);
  if (r == 0) record::synced(h);
  return r;
}

int sync_data(Handle h) {
  if (refused(Kind::kSync)) return -1;
  const int r = host::sync_data(h);
  // Recorded just as a full sync is, and asked for under the same kind, so a plan for syncs meets
  // both.
  if (r == 0) record::synced(h);
  return r;
}

int lock(Handle h, bool exclusive, std::uint64_t offset, std::uint64_t length) {
  if (refused(Kind::kLock)) return -1;
  return host::lock(h, exclusive, offset, length);
}

int unlock(Handle h, std::uint64_t offset, std::uint64_t length) {
  if (refused(Kind::kUnlock)) return -1;
  return host::unlock(h, offset, length);
}

int set_mode(Handle h, std::uint32_t mode) {
  if (refused(Kind::kChmod)) return -1;
  const int r = host::set_mode(h, mode);
  if (r == 0) record::changed_mode(h, mode);
  return r;
}

int set_owner(Handle h, std::uint32_t user, std::uint32_t group) {
  if (refused(Kind::kChown)) return -1;
  return host::set_owner(h, user, group);
}

int rename(const std::string& from, const std::string& to) {
  if (refused(Kind::kRename)) return -1;
  const int r = host::rename(from, to);
  if (r == 0) record::renamed(from, to);
  return r;
}

int rename_noreplace(const std::string& from, const std::string& to) {
  if (refused(Kind::kRename)) return -1;
  const int r = host::rename_noreplace(from, to);
  if (r == 0) record::renamed(from, to);
  return r;
}

int link(const std::string& from, const std::string& to) {
  if (refused(Kind::kRename)) return -1;
  const int r = host::link(from, to);
  if (r == 0) record::linked(from, to);
  return r;
}

int unlink(const std::string& path) {
  if (refused(Kind::kRemove)) return -1;
  const int r = host::unlink(path);
  if (r == 0) record::unlinked(path);
  return r;
}

int unlink_at(host::Walk& walk, const std::string& name) {
  if (refused(Kind::kRemove)) return -1;
  const int r = host::unlink_at(walk, name);
  // The name is relative to the walk's directory, so the two are joined to record a path, as
  // unlink() does.
  if (r == 0) record::unlinked(join_path(walk.dir, name));
  return r;
}

int make_directory(const std::string& path, std::uint32_t mode) {
  if (refused(Kind::kOpen)) return -1;
  const int r = host::make_directory(path, mode);
  if (r == 0) record::made_directory(path);
  return r;
}

int remove_directory(const std::string& path) {
  if (refused(Kind::kRemove)) return -1;
  const int r = host::remove_directory(path);
  if (r == 0) record::removed_directory(path);
  return r;
}

int open_walk(const std::string& dir, bool no_follow, host::Walk* walk) {
  if (refused(Kind::kList)) return -1;
  return host::open_walk(dir, no_follow, walk);
}

int sync_directory(const std::string& dir) {
  if (refused(Kind::kSync)) return -1;
  // Opened through the host directly, so the plans see one sync here and no open.
  const Handle h = host::open_directory(dir);
  if (h == host::kNoHandle) return -1;
  const int r = host::sync(h);
  // Recorded before the close, while the handle still stands for this directory; once closed, its
  // value may be reused.
  if (r == 0) record::synced(h);
  // The close may overwrite errno, so the value is kept across it and a failed sync still reports
  // its own cause.
  const int err = errno;
  host::close(h);
  errno = err;
  return r;
}

}  // namespace platform::sys

// Internal to the platform layer: the host's primitive calls, the one part
// of the layer written once per host (posix.cpp, win32.cpp). Every rule is
// written above them, over the wrappers of calls.h, which ask the fault
// plans and make the disk record; nothing else calls these directly.
//
// Results are errno-style: 0 (or a count, a handle) on success, -1 (or
// kNoHandle) with errno set. A host whose own codes are not errno values
// turns them into the errno value of the same meaning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "platform/file.h"

namespace platform::host {

// An open file or directory of the host's; what the number means is the host
// file's business.
using Handle = int;
inline constexpr Handle kNoHandle = -1;

// ---- open files ----------------------------------------------------------------

enum class Access { kRead, kWrite, kReadWrite, kAppend };  // append: every write at the end
enum class Disposition {
  kExisting,  // the file must exist
  kTruncate,  // created when missing, emptied when there
  kKeep,      // created when missing, kept as it is when there
  kNew,       // created, failing with EEXIST when the name is there
};
struct OpenHow {
  Access access = Access::kRead;
  Disposition disposition = Disposition::kExisting;
  bool no_follow = false;  // a link in the last place fails (ELOOP) or is opened as itself
  bool no_wait = false;    // a FIFO without a writer does not hold the open
  std::uint32_t mode = 0666;  // a new file's permission bits, before the umask
};
// Every open shares the file with other programs and is not inherited by
// child processes. A directory in the file's place may open (read only) or
// fail with EISDIR.
Handle open(const std::string& path, const OpenHow& how);
// One transfer call at `at`, or at the current position when `at` is -1
// (which it then moves); a positioned one leaves the position where it was.
// The bytes moved (0 at the end of file for a read).
long read(Handle h, void* buf, std::size_t n, std::int64_t at);
long write(Handle h, const void* buf, std::size_t n, std::int64_t at);
enum class Whence { kStart, kCurrent, kEnd };
std::int64_t seek(Handle h, std::int64_t offset, Whence whence);  // the new position
int truncate(Handle h, std::uint64_t length);                      // the position stays
int sync(Handle h);
int sync_data(Handle h);  // sync() where the host has no lighter commit
int close(Handle h);      // also frees the handle's region locks
// A region lock held by the handle (closing another handle of the file
// keeps it), that does not wait: EAGAIN or EACCES while another handle holds
// a lock that keeps this one out. Length 0 runs to the end of any file. A
// region the handle holds changes its kind; an unlock frees every region the
// handle holds inside the range (none held is no failure).
int lock(Handle h, bool exclusive, std::uint64_t offset, std::uint64_t length);
int unlock(Handle h, std::uint64_t offset, std::uint64_t length);
// Where the host keeps no permission bits or owners these change nothing.
int set_mode(Handle h, std::uint32_t mode);
inline constexpr std::uint32_t kKeepId = 0xffffffffu;  // that id stays as it is
int set_owner(Handle h, std::uint32_t user, std::uint32_t group);

// What the host says of a file. `regular` is false for a link (seen only
// when not followed), a directory, a device or a pipe.
struct Facts : FileFacts {
  bool directory = false;
};
int facts(Handle h, Facts* out);
int facts(const std::string& path, bool follow, Facts* out);

// ---- names -----------------------------------------------------------------------

int rename(const std::string& from, const std::string& to);  // replaces `to`, also a running program
int rename_noreplace(const std::string& from, const std::string& to);
int link(const std::string& from, const std::string& to);
int unlink(const std::string& path);
int make_directory(const std::string& path, std::uint32_t mode);
int remove_directory(const std::string& path);
// A handle to force a directory's entries with (sync); where the host can
// open none, kNoHandle with ENOTSUP.
Handle open_directory(const std::string& dir);

// The spelling in which directory `dir` holds `name`: 1 with `found` set, 0
// when no entry matches without regard to ASCII case (the exact name first,
// then the first match in byte order). A part of every name's lookup, as a
// look at a file's facts is: no fault point of its own.
int spelling(const std::string& dir, const std::string& name, std::string* found);

// Whether two host paths name one entry by their text alone.
bool same_spelling(const std::string& a, const std::string& b);
// Whether this program may write the file (`directory` false) or make
// entries in the directory, by the host's own test; 0 or -1 with errno.
int may_write(const std::string& path, bool directory);
// The bits a new file gets from a create with 0666 (the umask applied).
std::uint32_t new_file_mode();
// What a symbolic link names, as the link holds it; relative to the link's
// directory unless absolute. Empty when `path` is no link.
std::string read_link(const std::string& path);
// The path of the file a name leads to once every link on the way is
// followed; empty when the host cannot say or there is no such file.
std::string real_path(const std::string& path);

// ---- directory walks -----------------------------------------------------------

enum class EntryType { kRegular, kDirectory, kLink, kOther, kUnknown };
struct Entry {
  std::string name;
  EntryType type = EntryType::kUnknown;  // as the directory records it
  bool sized = false;                    // a regular entry's size came with it
  std::uint64_t size = 0;
};
struct Walk {
  std::string dir;
  void* state = nullptr;  // the host's
};
// Opens a directory for a walk, never through a link at its last place when
// `no_follow`. A missing one fails with ENOENT or ENOTDIR.
int open_walk(const std::string& dir, bool no_follow, Walk* walk);
// The next entry but "." and "..": 1, 0 at the end, -1 when the read failed.
int next(Walk& walk, Entry* entry);
int facts_at(Walk& walk, const std::string& name, bool follow, Facts* out);
int unlink_at(Walk& walk, const std::string& name);  // the entry itself, never what it names
void close_walk(Walk& walk);

// ---- the process -----------------------------------------------------------------

Owner running_user();  // known false where the host keeps no owners
std::string user_name(std::uint32_t user);
std::string current_directory();
std::string self_executable();
int process_id();
void local_time(std::int64_t seconds, std::tm* out);  // the host's time-zone setting applied

// ---- the test build --------------------------------------------------------------

void unset_environment(const char* name);
[[noreturn]] void kill_process();  // at once: no exit handler, no buffer flushed
// The record file opened for appending, not handed to child processes; -1 on failure.
int open_record(const std::string& path);
std::string absolute(const std::string& path);
std::string path_of(Handle h);  // the host path of an open file, empty when unknown

}  // namespace platform::host

// Directory-level services with DOS names: tests, search, delete, rename and
// whole-file replacement.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "platform/status.h"

namespace platform {

// A regular file (or a link to one) counts as a normal file; directories and
// other kinds of entry never do.
bool is_normal_file(std::string_view dos_path);
bool is_directory(std::string_view dos_path);
// True when the path names an entry of any kind (followed through links).
bool entry_exists(std::string_view dos_path);

struct DirEntry {
  std::string name;  // as stored on the host
  std::uint64_t size = 0;
};

// Normal files in a directory whose names match a DOS wildcard, letter case
// ignored, in byte order of their names. A missing directory gives an empty
// list (as a DOS search that finds nothing), and so does one that cannot be
// read.
std::vector<DirEntry> find_files(std::string_view dos_dir, std::string_view pattern);

// ---- one reading of a directory ----------------------------------------------

// An entry as one reading of its directory found it.
struct ListedEntry {
  std::string name;        // as stored on the host
  bool normal = false;     // a normal file, as is_normal_file() counts one
  std::uint64_t size = 0;  // a normal file's size where it was asked for, else 0
};

// The entries of one directory from a single reading of it, in the order the
// host gave them (no sort). It is what the directory held when it was read;
// nothing keeps it up to date.
struct DirListing {
  std::string dir;                   // the directory's host path, as resolved
  std::vector<ListedEntry> entries;  // every entry but "." and "..", of any kind

  // The entry a DOS name opens in this directory: the name exactly as
  // written, else the first in byte order that matches without regard to
  // ASCII case; null when none does. No host call.
  const ListedEntry* find(std::string_view name) const;
};

// Which entries a listing sizes: called once with each normal file's name.
using WantsSize = std::function<bool(const std::string& name)>;

// Reads a directory's names once. Whether an entry is a normal file comes
// from the directory itself where the host keeps that there, else from one
// look at the entry; a size is fetched only for the normal files that
// `wants_size` accepts (none when it is empty), the cheapest way the host
// has. A missing directory (or a missing one on the way) gives an empty
// listing; a directory that cannot be read, or a read that fails part way,
// fails with the host's code for it (75 refused, 57 I/O, 67 too many files)
// and lists nothing. Counted as a list call by the fault plans.
Result<DirListing> list_directory(std::string_view dos_dir, const WantsSize& wants_size = {});

Status make_directory(std::string_view dos_path);
Status remove_file(std::string_view dos_path);
// Renames onto `to`; when `to` exists in another letter case, that file is replaced.
Status rename_file(std::string_view from, std::string_view to);

// Moves `from` to the name `to` only if no file of that name exists (in any
// letter case), in one step no other program can come between: a hard link
// and the removal of `from`, or where the file system has no links an
// exclusive rename; the directory is then committed. A taken name fails with
// code 75, sys EEXIST, and leaves both files as they were; a file system that
// offers neither step fails with sys ENOTSUP and changes nothing. Counted as
// rename calls by the fault plans.
Status rename_exclusive(std::string_view from, std::string_view to);

// Reads a whole file.
Result<std::string> read_file(std::string_view dos_path);

// Which file a replacement renames onto when the name is a symbolic link.
enum class LinkPolicy {
  kReplaceTarget,  // the file the link names (a chain followed), in its own directory
  kReplaceLink,    // the link itself, in the directory that holds it
};

// Replaces a file as a whole: writes `content` to a new file beside it,
// forces it to disk, gives it the old file's permission bits (and owner when
// allowed), and renames it onto the old file's name as found without regard to
// case. On any failure the temporary file is removed and the old file is left
// whole. A file that does not exist yet is created with the name as written.
Status replace_file(std::string_view dos_path, std::string_view content,
                    LinkPolicy links = LinkPolicy::kReplaceTarget);

// A file that takes its name only once it is whole: written under a
// temporary name beside its target, forced to disk, renamed onto the target
// as found without regard to case, and the directory forced; an object that
// goes away uncommitted removes its temporary file. It has two namings.
//
// begin(): a whole-file replacement in steps, so that a caller can claim the
// new file long before it knows the content. The temporary file is made by
// exclusive creation under a name of the form ".NAME.<pid>-<n>.tmp" beside
// the file to replace, taking the next n while a name exists; from its
// creation on it has the old file's owner and no wider permission bits than
// the old file; with no old file it is given `new_owner` when this program
// runs as root (File::take_owner). A directory that takes no new file fails
// begin() (75 refused, 61 full). write() appends, commit() finishes; on any
// failure of commit() the temporary file is removed and the old file is
// whole. A file that does not exist yet is created with the name as written.
//
// create(): one run's own output. An existing target that could not be
// opened for writing (a directory, a file without write access) is refused
// as such an open is (code 75); a target that is a link stays a link, and the
// file it names is the one replaced. It claims a new temporary name beside
// the target (`prefix`, the process id, a number and the target's name; never
// an existing name, never through a link) and opens it, mode 600 while it is
// written; take_file() hands that handle to the writer. The new file keeps
// the old target's owner and group: as root it is given them, otherwise it
// keeps the group where this user belongs to it; a file with no old target
// is given `new_owner` when this program runs as root (File::take_owner).
// commit(file) forces the file to disk, gives it the old target's permission
// bits (or those a new file would get), closes it, renames it onto the target
// as found now and forces the directory to disk.
//
// Where a new file cannot take the old one's place (the folder takes no new
// file, or the old owner or group cannot be kept), create() opens the old
// file itself (never through a link at its last place, only a regular file
// with one name: code 75 otherwise) and empties it, and the writer writes it
// in place; commit() then forces it to disk and closes it. way() says which
// it was.
class StagedFile {
 public:
  enum class Way {
    kRenamed,              // a new file, renamed onto the old one's name
    kInPlaceNoNewFile,     // the old file written in place: its folder takes no new file
    kInPlaceOwnerNotKept,  // the same: a new file could not keep its owner or group
  };

  static Result<StagedFile> begin(std::string_view dos_path,
                                  LinkPolicy links = LinkPolicy::kReplaceTarget,
                                  const Owner& new_owner = {});
  static Result<StagedFile> create(std::string_view dos_path, std::string_view prefix,
                                   const Owner& new_owner = {});
  StagedFile() = default;
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  bool active() const { return file_.is_open(); }
  const std::string& target() const { return target_; }   // host path renamed onto
  FileId id() const { return id_; }                       // the new file's identity (begin())
  const std::string& temp_path() const { return temp_; }  // empty when written in place
  Way way() const { return way_; }

  // begin()'s steps. write() appends bytes; a short write is a failure (61).
  Status write(std::string_view bytes);
  Status commit();
  // Removes the temporary file; the old file stays as it is.
  void abandon();

  // create()'s steps: the handle goes to the writer, who hands it back.
  File take_file() { return std::move(file_); }
  Status commit(File& file);
  // The rename of a commit is left for the caller to make durable with one
  // directory sync for several files of one folder.
  void defer_directory_sync() { sync_directory_ = false; }

 private:
  // Opens and empties the old file, to be written in place.
  static Result<StagedFile> in_place(const std::string& target, Way way);
  // Forces `file`, gives it `mode` when there is one, closes it, renames it
  // onto `target` and forces the directory.
  Status rename_into_place(File& file, const std::string& target, const std::uint32_t* mode);
  File file_;
  std::string temp_;
  std::string target_;
  FileId id_;
  Way way_ = Way::kRenamed;
  bool sync_directory_ = true;
};

// The name a whole-file replacement goes by.
using Replacement = StagedFile;

// What a sweep of leftovers did.
struct Leftovers {
  int removed = 0;
  // Host paths of entries that carry such a name but are no regular file of
  // this user's (a link, a directory, another user's file): left as they are.
  std::vector<std::string> left;
};

// Removes what killed replacements of `name` left in a host directory:
// regular files of this user's named ".NAME.<pid>-<n>.tmp" (or
// ".NAME.<pid>.tmp"), NAME being `name` without regard to ASCII case. Nothing
// else is touched, whatever its name. Only to be called while the run lock is
// held, when no live run can own such a file.
Leftovers remove_temporaries(std::string_view host_dir, std::string_view name);

// The same for a run of either board program: the temporaries of the table
// `dos_table` and of `journal` beside the file the table's name leads to
// and, where that lies elsewhere, in the current directory (from before the
// name was a link), and those of each of `programs` in the current
// directory. The host paths of what was left in place, as Leftovers::left.
std::vector<std::string> remove_run_leftovers(std::string_view dos_table,
                                              std::string_view journal,
                                              const std::vector<std::string>& programs);

// An exclusive lock held for the life of the object: an open-file-description
// lock on a lock file of its own. The lock file is created when missing (by
// exclusive creation), never truncated, never opened through a symbolic link,
// never removed. take() does not wait: another holder gives code 70; a lock
// file that is a link, no regular file or a file with other names gives 75;
// a directory that takes no new file gives the code of the host's refusal. A
// lock file that take() creates is given `new_owner` (File::take_owner).
class RunLock {
 public:
  static Result<RunLock> take(std::string_view host_path, const Owner& new_owner = {});
  RunLock() = default;

 private:
  explicit RunLock(File file) : file_(std::move(file)) {}
  File file_;
};

// Follows symbolic links; a missing file (or a dangling link) gives exists false.
FileFacts file_facts(std::string_view dos_path);
// The entry itself: a symbolic link is not followed (link true, the rest of
// the link's own facts); a missing entry gives exists false.
FileFacts entry_facts(std::string_view dos_path);
// The effective user and group of this program (known false where the host
// has no owners).
Owner running_user();
// The login name of user `user` where the host knows it, else the number.
std::string user_name(std::uint32_t user);
// Whether this program may make new entries in a directory ("" the current
// one), by the host's own test of its rights; true where the host has none.
bool directory_takes_new_files(std::string_view dos_dir);

// The host path of the file a DOS path names once symbolic links of its last
// component are followed (a chain of them; a relative link is read from the
// link's own directory). A name that is no link gives its resolved path; a
// link to a missing file gives the path it names.
std::string link_target(std::string_view dos_path);

// Removes a file only while it is still `id` and `size` bytes long. True when
// removed; false (and nothing done) when it is missing, another file or of
// another size.
Result<bool> remove_if_unchanged(std::string_view dos_path, FileId id, std::uint64_t size);

// Forces a directory's entries (renames, new and removed names) to disk.
Status sync_directory(std::string_view dos_dir);

// The current directory, as a host path.
std::string current_directory();

// The running program's own file, as an absolute host path (empty if unknown).
std::string self_executable();

// The first entry (in byte order) of a host directory that is a symbolic
// link to the same file as `host_file`; empty when there is none.
std::string link_to(std::string_view host_dir, std::string_view host_file);

// True when two DOS paths name the same file: the same existing file (in any
// spelling), or the same name where none exists yet. Never for an empty path.
bool same_file(std::string_view dos_a, std::string_view dos_b);

// True when a program path (as self_executable or program_on_path give it)
// lies in the current directory.
bool in_current_directory(std::string_view program);

}  // namespace platform

namespace platform {

// ---- files and directories that belong to one run ---------------------------

// Makes a new directory in `dos_dir` that only this user may enter (mode 700),
// named `prefix` followed by the process id and a number; a name that exists in
// any letter case is never used, the next number is tried. The result is the
// new directory's host path; a directory that takes no new entry is a failure.
Result<std::string> make_private_directory(std::string_view dos_dir, std::string_view prefix);

// Removes a directory made by make_private_directory and the entries directly
// inside it, never following a link. A path that is a link, not a directory,
// or not this user's is left alone (code 75); a directory that still holds a
// directory stays. A missing directory is success.
Status remove_private_directory(std::string_view host_path);

// Host paths of the entries of `dos_dir` whose names start with `prefix`
// (exact bytes) and that this user owns, links excluded; directories or
// regular files as asked. For removing what killed runs left.
std::vector<std::string> own_entries(std::string_view dos_dir, std::string_view prefix,
                                     bool directories);

}  // namespace platform

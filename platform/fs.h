// Directory-level services with DOS names: tests, search, delete, rename and
// whole-file replacement.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
// list (as a DOS search that finds nothing).
std::vector<DirEntry> find_files(std::string_view dos_dir, std::string_view pattern);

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

// Replaces a file as a whole: writes `content` to a new file beside it,
// forces it to disk, gives it the old file's permission bits (and owner when
// allowed), and renames it onto the old file's name as found without regard to
// case. On any failure the temporary file is removed and the old file is left
// whole. A file that does not exist yet is created with the name as written.
Status replace_file(std::string_view dos_path, std::string_view content);

// The current directory, as a host path.
std::string current_directory();

// The running program's own file, as an absolute host path (empty if unknown).
std::string self_executable();

// True when two host paths name the same file.
bool same_file(std::string_view a, std::string_view b);

}  // namespace platform

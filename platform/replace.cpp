// Files that take their name only once they are whole, the run lock, and the
// names of one run's own files and directories, over the host's calls.
#include <algorithm>
#include <cerrno>
#include <functional>
#include <utility>
#include <vector>

#include "platform/calls.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/shared.h"

namespace platform {

namespace {

using host::Access;
using host::Disposition;

// Whether a name exists in its directory in any letter case.
bool exists_any_case(const std::string& host_path) {
  return !match_entry(directory_part(host_path), name_part(host_path)).empty();
}

bool owned_by_me(const host::Facts& f) {
  if (!f.owner.known) return true;  // a host without owners: every entry is ours
  const Owner me = host::running_user();
  return me.known && f.owner.user == me.user;
}

bool running_as_root() {
  const Owner me = host::running_user();
  return me.known && me.user == 0;
}

std::string own_name(std::string_view prefix, unsigned serial, std::string_view tail) {
  return std::string(prefix) + std::to_string(host::process_id()) + "-" +
         std::to_string(serial) + std::string(tail);
}

// Gives a new file the owner and group of the file it is to replace, as far
// as this user may: root gives both; another user owns the new file, so only
// the old file's own user can, and he keeps the group where he belongs to it.
bool keep_owner(host::Handle h, const host::Facts& old) {
  if (!old.owner.known) return true;
  if (running_as_root()) return sys::set_owner(h, old.owner.user, old.owner.group) == 0;
  if (old.owner.user != host::running_user().user) return false;
  host::Facts now;
  if (host::facts(h, &now) != 0) return false;
  return now.owner.group == old.owner.group ||
         sys::set_owner(h, host::kKeepId, old.owner.group) == 0;
}

}  // namespace

std::string unique_name(std::string_view prefix, std::string_view suffix) {
  static unsigned count = 0;
  return std::string(prefix) + std::to_string(host::process_id()) + "-" +
         std::to_string(++count) + std::string(suffix);
}

bool is_temporary_of(std::string_view entry, std::string_view name) {
  constexpr std::string_view kTail = ".tmp";
  if (entry.size() < 2 + kTail.size() || entry[0] != '.' || !entry.ends_with(kTail)) return false;
  std::string_view body = entry.substr(1, entry.size() - 1 - kTail.size());
  std::size_t dot = body.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view number = body.substr(dot + 1);
  std::size_t dash = number.find('-');
  auto digits = [](std::string_view d) {
    return !d.empty() &&
           std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  bool numbered = dash == std::string_view::npos
                      ? digits(number)
                      : digits(number.substr(0, dash)) && digits(number.substr(dash + 1));
  return numbered && equal_nocase(name, body.substr(0, dot));
}

// ---- files that take their name once whole --------------------------------------

namespace {

// Claims the first temporary name that `name_of(n)` gives, n counted up from
// `first`, that exists in no letter case and that an exclusive creation
// takes. The handle, or -1 with errno set and `temp` the name that failed
// (empty when every name was taken).
host::Handle claim(const std::function<std::string(unsigned)>& name_of, unsigned first,
                   std::uint32_t bits, std::string* temp) {
  for (unsigned n = first; n < first + 1000; ++n) {
    *temp = name_of(n);
    // A name that exists in any case is someone's: never reused.
    if (exists_any_case(*temp)) continue;
    // An exclusive create also refuses a link in the name's place.
    const host::Handle h = sys::open(*temp, {Access::kReadWrite, Disposition::kNew, true, false, bits});
    if (h >= 0 || errno != EEXIST) return h;
  }
  temp->clear();
  errno = EEXIST;
  return host::kNoHandle;
}

}  // namespace

Result<StagedFile> StagedFile::begin(std::string_view dos_path, LinkPolicy links,
                                     const Owner& new_owner) {
  StagedFile r;
  r.target_ = links == LinkPolicy::kReplaceTarget ? link_target(dos_path) : resolve_path(dos_path);
  if (r.target_.empty()) return status_from_errno(ENOENT, r.target_);
  // The old file's bits and owner are those of the file the name leads to.
  host::Facts old;
  const bool had_old = host::facts(r.target_, true, &old) == 0;
  const std::uint32_t mode = had_old && old.owner.known ? old.mode & 07777 : 0666;
  const host::Handle fd = claim(
      [&](unsigned n) {
        return join_path(directory_part(r.target_), "." + name_part(r.target_) + "." +
                                                        std::to_string(host::process_id()) +
                                                        "-" + std::to_string(n) + ".tmp");
      },
      0, mode & 0666, &r.temp_);
  if (fd < 0) return r.temp_.empty() ? status_from_errno(EEXIST, r.target_) : open_error(errno, r.temp_);
  r.file_ = File(fd, r.temp_);
  auto fail = [&](int err) {
    Status s = status_from_errno(err, r.temp_);
    r.abandon();
    return s;
  };
  if (had_old) {
    if (old.owner.known && running_as_root() &&
        sys::set_owner(fd, old.owner.user, old.owner.group) != 0)
      return fail(errno);
    // The old file's exact bits (the umask may have narrowed them at creation).
    if (sys::set_mode(fd, mode) != 0) return fail(errno);
  } else if (Status s = r.file_.take_owner(new_owner); !s.ok()) {
    r.abandon();
    return s;
  }
  host::Facts made;
  if (host::facts(fd, &made) != 0) return fail(errno);
  r.id_ = made.id;
  return r;
}

Result<StagedFile> StagedFile::create(std::string_view dos_path, std::string_view prefix,
                                      const Owner& new_owner) {
  std::string target = resolve_path(dos_path);
  if (target.empty()) return status_from_errno(ENOENT, target);
  host::Facts old;
  const bool had_old = host::facts(target, true, &old) == 0;
  if (had_old) {
    // What an open for writing would refuse is refused here too, so that a
    // rename never replaces a file its owner keeps read-only.
    if (old.directory) return status_from_errno(EISDIR, target);
    if (host::may_write(target, false) != 0) return status_from_errno(errno, target);
    // A link is kept: the file it names is the one replaced.
    if (std::string real = host::real_path(target); !real.empty()) target = real;
  }
  StagedFile staged;
  const host::Handle fd = claim(
      [&](unsigned n) {
        return join_path(directory_part(target),
                         own_name(prefix, n, "-" + name_part(target)));
      },
      1, 0600, &staged.temp_);
  if (fd < 0) {
    // A folder where this user may write the old file but make none.
    if (had_old && (errno == EACCES || errno == EPERM))
      return in_place(target, Way::kInPlaceNoNewFile);
    return staged.temp_.empty() ? status_from_errno(EEXIST, target)
                                : open_error(errno, staged.temp_);
  }
  staged.file_ = File(fd, staged.temp_);
  staged.target_ = target;
  if (!had_old) {
    if (Status s = staged.file_.take_owner(new_owner); !s.ok()) return s;
  } else if (!keep_owner(fd, old)) {
    staged = StagedFile();  // removes the new file
    return in_place(target, Way::kInPlaceOwnerNotKept);
  }
  return staged;
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : file_(std::move(other.file_)),
      temp_(std::move(other.temp_)),
      target_(std::move(other.target_)),
      id_(other.id_),
      way_(other.way_),
      sync_directory_(other.sync_directory_) {
  other.temp_.clear();
}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    abandon();
    file_ = std::move(other.file_);
    temp_ = std::move(other.temp_);
    target_ = std::move(other.target_);
    id_ = other.id_;
    way_ = other.way_;
    sync_directory_ = other.sync_directory_;
    other.temp_.clear();
  }
  return *this;
}

// A writer that still holds the removed file writes to a file no name leads
// to (every host opens it so that it can be removed while open).
StagedFile::~StagedFile() {
  abandon();
}

void StagedFile::abandon() {
  if (temp_.empty()) return;
  file_.close();
  (void)sys::unlink(temp_);
  temp_.clear();
}

Status StagedFile::write(std::string_view bytes) {
  if (!active()) return failure(kBadFileNumber, temp_);
  Status s = file_.write_whole(bytes.data(), bytes.size());
  // A short write names the file being replaced, as a full disk does.
  if (s.code == kDiskFull && s.sys == 0) return status_from_errno(ENOSPC, target_);
  return s;
}

Status StagedFile::commit() {
  if (!active()) return failure(kBadFileNumber, temp_);
  Status s = rename_into_place(file_, target_, nullptr);
  if (!s.ok()) abandon();
  return s;
}

Status StagedFile::commit(File& file) {
  if (!file.is_open()) return failure(kBadFileNumber, target_);
  if (way_ != Way::kRenamed) {
    if (Status s = file.sync(); !s.ok()) return s;
    return file.close();
  }
  if (temp_.empty()) return failure(kBadFileNumber, target_);
  // The name as found now, so that a file of another letter case is replaced.
  const std::string target = resolve_path(target_);
  host::Facts old;
  const std::uint32_t mode = host::facts(target, true, &old) == 0 && old.owner.known
                                 ? old.mode & 07777
                                 : host::new_file_mode();
  return rename_into_place(file, target, &mode);
}

Status StagedFile::rename_into_place(File& file, const std::string& target,
                                     const std::uint32_t* mode) {
  if (Status s = file.sync(); !s.ok()) return s;
  // After the owner: a change of owner clears the set-id bits.
  if (mode != nullptr && sys::set_mode(file.fd_, *mode) != 0)
    return status_from_errno(errno, temp_);
  if (Status s = file.close(); !s.ok()) return s;
  if (sys::rename(temp_, target) != 0) return status_from_errno(errno, target);
  temp_.clear();
  // Make the rename itself durable, unless the caller syncs the folder once for several.
  if (!sync_directory_) return {};
  return sync_directory_of(target);
}

Result<StagedFile> StagedFile::in_place(const std::string& target, Way way) {
  auto file = File::open(target, OpenMode::kReadWriteOwn);
  if (!file) return file.status();
  if (Status s = file->truncate(0); !s.ok()) return s;
  StagedFile staged;
  staged.file_ = std::move(file.value());
  staged.target_ = target;
  staged.way_ = way;
  return staged;
}

Status replace_file(std::string_view dos_path, std::string_view content, LinkPolicy links) {
  auto replacement = Replacement::begin(dos_path, links);
  if (!replacement) return replacement.status();
  if (Status s = replacement->write(content); !s.ok()) return s;
  return replacement->commit();
}

Leftovers remove_temporaries(std::string_view host_dir, std::string_view name) {
  const std::string dir(host_dir);
  Leftovers out;
  host::Walk walk;
  if (sys::open_walk(dir, false, &walk) != 0) return out;
  std::vector<std::string> doomed;
  host::Entry e;
  while (host::next(walk, &e) == 1) {
    if (!is_temporary_of(e.name, name)) continue;
    host::Facts f;
    if (host::facts_at(walk, e.name, false, &f) != 0) continue;
    // Another user's file of such a name is not one our runs left.
    if (f.regular && owned_by_me(f))
      doomed.push_back(e.name);
    else
      out.left.push_back(join_path(dir, e.name));
  }
  host::close_walk(walk);
  for (const std::string& entry : doomed)
    if (sys::unlink(join_path(dir, entry)) == 0) ++out.removed;
  std::sort(out.left.begin(), out.left.end());
  return out;
}

std::vector<std::string> remove_run_leftovers(std::string_view dos_table,
                                              std::string_view journal,
                                              const std::vector<std::string>& programs) {
  const std::string table = link_target(dos_table);
  const std::string dir = directory_part(table);
  std::vector<std::pair<std::string, std::string>> sweeps = {{dir, name_part(table)},
                                                             {dir, std::string(journal)}};
  if (!same_file(dir.empty() ? "." : dir, "."))
    sweeps.insert(sweeps.end(), {{"", std::string(dos_table)}, {"", std::string(journal)}});
  for (const std::string& program : programs) sweeps.emplace_back("", program);
  std::vector<std::string> left;
  for (const auto& [folder, name] : sweeps) {
    std::vector<std::string> here = remove_temporaries(folder, name).left;
    left.insert(left.end(), here.begin(), here.end());
  }
  return left;
}

// ---- the run lock --------------------------------------------------------------

Result<RunLock> RunLock::take(std::string_view host_path, const Owner& new_owner) {
  const std::string path = resolve_path(host_path);
  host::Handle fd = host::kNoHandle;
  bool made = false;
  // Made by exclusive creation when missing; a name that appears between the
  // two opens is opened as it stands. A link is never the lock.
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    fd = sys::open(path, {Access::kReadWrite, Disposition::kExisting, true, true});
    if (fd >= 0 || errno != ENOENT) break;
    fd = sys::open(path, {Access::kReadWrite, Disposition::kNew, true, false});
    made = fd >= 0;
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return open_error(errno == ELOOP ? EACCES : errno, path);
  File file(fd, path);
  host::Facts f;
  if (host::facts(fd, &f) != 0) return status_from_errno(errno, path);
  if (!f.regular) return status_from_errno(EACCES, path);
  // A lock file with another name is a file that name may lead others to
  // use for something else: it is not ours.
  if (f.links > 1) return status_from_errno(EMLINK, path);
  if (made) {
    if (Status s = file.take_owner(new_owner); !s.ok()) return s;
  }
  if (sys::lock(fd, true, 0, 0) != 0) return status_from_errno(errno, path);
  return RunLock(std::move(file));
}

// ---- files and directories that belong to one run --------------------------------

Result<std::string> make_private_directory(std::string_view dos_dir, std::string_view prefix) {
  const std::string dir = resolve_path(dos_dir);
  for (unsigned serial = 1;; ++serial) {
    std::string path = join_path(dir, own_name(prefix, serial, ""));
    if (exists_any_case(path)) continue;
    if (sys::make_directory(path, 0700) == 0) return path;
    if (errno != EEXIST) return open_error(errno, path);
  }
}

Status remove_private_directory(std::string_view host_path) {
  const std::string path(host_path);
  host::Facts f;
  if (host::facts(path, false, &f) != 0)
    return errno == ENOENT || errno == ENOTDIR ? Status{} : status_from_errno(errno, path);
  if (!f.directory || !owned_by_me(f)) return status_from_errno(EACCES, path);
  host::Walk walk;
  if (sys::open_walk(path, true, &walk) != 0) return status_from_errno(errno, path);
  std::vector<std::string> doomed;
  host::Entry e;
  while (host::next(walk, &e) == 1)
    if (e.type != host::EntryType::kDirectory) doomed.push_back(e.name);
  // Each entry is removed as itself: a link, never what it names.
  for (const std::string& name : doomed) (void)sys::unlink_at(walk, name);
  host::close_walk(walk);
  if (sys::remove_directory(path) != 0) return status_from_errno(errno, path);
  return {};
}

std::vector<std::string> own_entries(std::string_view dos_dir, std::string_view prefix,
                                     bool directories) {
  std::vector<std::string> out;
  std::string dir = resolve_path(dos_dir);
  trim_separators(dir);
  host::Walk walk;
  if (sys::open_walk(dir, false, &walk) != 0) return out;
  host::Entry e;
  while (host::next(walk, &e) == 1) {
    if (e.name.substr(0, prefix.size()) != prefix) continue;
    host::Facts f;
    if (host::facts_at(walk, e.name, false, &f) != 0 || !owned_by_me(f)) continue;
    if (directories ? f.directory : f.regular) out.push_back(join_path(dir, e.name));
  }
  host::close_walk(walk);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace platform

// Names, directories and whole files over the host's calls: the DOS name
// rules, the directory readings and the steps that make a new name durable.
#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/calls.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/shared.h"

namespace platform {

namespace {

// With follow set, a link is judged by what it points to; without it, by the link itself. An empty
// path, which resolve_path() can return, counts as not there.
bool facts_of(const std::string& path, bool follow, host::Facts* f) {
  return !path.empty() && host::facts(path, follow, f) == 0;
}

}  // namespace

// An entry that is not found and a failed lookup both come back as an empty string.
std::string match_entry(const std::string& dir, const std::string& name) {
  std::string found;
  return host::spelling(dir, name, &found) == 1 ? found : std::string();
}

// Walks the path one component at a time and swaps each for the spelling its directory holds. If
// match_entry() finds data for DATA but nothing for NEW.TXT, the result is data followed by
// NEW.TXT as the caller wrote it, so a file about to be created keeps the given name.
std::string resolve_path(std::string_view dos) {
  const std::string host = dos_to_host(dos);
  if (host.empty()) return host;
  std::size_t i = root_length(host);
  std::string cur = host.substr(0, i);
  const char sep = kHostSeparator;
  bool exists = true;  // nothing below a missing component can exist
  while (i < host.size()) {
    std::size_t j = host.find(sep, i);
    if (j == std::string::npos) j = host.size();
    std::string comp = host.substr(i, j - i);
    i = j + 1;
    if (comp.empty()) continue;
    std::string name = comp;
    // The dot names are steps, not entries to look up, so they pass through unchanged.
    if (exists && comp != "." && comp != "..") {
      std::string found = match_entry(cur, comp);
      if (found.empty())
        exists = false;
      else
        name = found;
    }
    cur = join_path(cur, name);
  }
  // The loop drops a trailing separator; it is put back so that the result still reads as a
  // directory.
  if (host.back() == sep && cur.back() != sep) cur += sep;
  return cur;
}

bool is_normal_file(std::string_view dos_path) {
  host::Facts f;
  return facts_of(resolve_path(dos_path), true, &f) && f.regular;
}

bool is_directory(std::string_view dos_path) {
  host::Facts f;
  return facts_of(resolve_path(dos_path), true, &f) && f.directory;
}

bool entry_exists(std::string_view dos_path) {
  host::Facts f;
  return facts_of(resolve_path(dos_path), true, &f);
}

FileFacts file_facts(std::string_view dos_path) {
  host::Facts f;
  return facts_of(resolve_path(dos_path), true, &f) ? f : FileFacts{};
}

// Unlike file_facts(), this describes a link itself rather than its target.
FileFacts entry_facts(std::string_view dos_path) {
  host::Facts f;
  return facts_of(resolve_path(dos_path), false, &f) ? f : FileFacts{};
}

std::vector<DirEntry> find_files(std::string_view dos_dir, std::string_view pattern) {
  std::vector<DirEntry> out;
  // The pattern is handed down as the size filter, so sizes are fetched only for names that will
  // be kept. Names that fail it are still listed and are dropped by the second match below.
  auto listed = list_directory(
      dos_dir, [&](const std::string& name) { return wildcard_match(pattern, name); });
  // An unreadable directory looks the same here as one without matches; callers that must tell
  // them apart need list_directory().
  if (!listed) return out;
  for (ListedEntry& e : listed->entries)
    if (e.normal && wildcard_match(pattern, e.name)) out.push_back({std::move(e.name), e.size});
  // The host's directory order is not dependable, so the result is sorted by name.
  std::sort(out.begin(), out.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

// Whether an entry is a normal file comes from its type in the directory
// where the host records one there; only a link, or a type not recorded, is
// looked at. A size comes with the entry where the host gives one, else from
// a look relative to the open directory (no path walk per entry).
Result<DirListing> list_directory(std::string_view dos_dir, const WantsSize& wants_size) {
  DirListing listing;
  listing.dir = resolve_path(dos_dir);
  trim_separators(listing.dir);
  host::Walk walk;
  if (sys::open_walk(listing.dir, false, &walk) != 0) {
    // A missing directory is an empty listing rather than an error; listing.dir still says where
    // the search went.
    if (errno == ENOENT || errno == ENOTDIR) return listing;
    return status_from_errno(errno, listing.dir);
  }
  host::Entry e;
  int r;
  while ((r = host::next(walk, &e)) == 1) {
    ListedEntry entry{e.name};
    host::Facts f;
    bool looked = false;
    if (e.type == host::EntryType::kRegular) {
      entry.normal = true;
    } else if (e.type == host::EntryType::kLink || e.type == host::EntryType::kUnknown) {
      looked = true;
      // A link counts as normal when its target is a regular file. The facts stay in f, so the
      // size step below need not look again.
      entry.normal = host::facts_at(walk, e.name, true, &f) == 0 && f.regular;
    }
    // Without a wants_size function, or when it declines the name, the entry keeps its default
    // size.
    if (entry.normal && wants_size && wants_size(entry.name)) {
      if (!looked && e.sized) {
        entry.size = e.size;
      } else {
        if (!looked && host::facts_at(walk, e.name, true, &f) != 0) continue;  // gone since
        // The fresh look overrides the type read from the directory, since the name may have been
        // given to something else in between.
        entry.normal = f.regular;
        if (entry.normal) entry.size = f.size;
      }
    }
    listing.entries.push_back(std::move(entry));
  }
  // Saved before close_walk(), which may change errno.
  const int err = errno;
  host::close_walk(walk);
  if (r < 0) return status_from_errno(err, listing.dir);
  return listing;
}

Status make_directory(std::string_view dos_path) {
  std::string path = resolve_path(dos_path);
  trim_separators(path);
  if (sys::make_directory(path, 0777) != 0) return open_error(errno, path);
  return {};
}

Status remove_file(std::string_view dos_path) {
  const std::string path = resolve_path(dos_path);
  host::Facts f;
  // The look does not follow links, so a link to a directory is not refused as a directory.
  if (facts_of(path, false, &f) && f.directory) return status_from_errno(EISDIR, path);
  if (sys::unlink(path) != 0) return open_error(errno, path);
  return {};
}

Status rename_file(std::string_view from, std::string_view to) {
  const std::string src = resolve_path(from), dst = resolve_path(to);
  // A failure is reported against the destination, even when the source is the cause.
  if (sys::rename(src, dst) != 0) return open_error(errno, dst);
  return {};
}

namespace {

// A file system without the step answers one of these rather than EEXIST.
bool step_unsupported(int err) {
  return err == EPERM || err == EOPNOTSUPP || err == ENOSYS || err == EINVAL || err == EXDEV ||
         err == ENOTSUP;
}

// Some file systems cannot force a directory (or be opened for it); their
// renames are in order anyway.
Status synced_directory(const std::string& host_dir) {
  // The errors let through on the next line mean the host cannot do this step for a directory;
  // others, such as EIO, reach the caller.
  if (sys::sync_directory(host_dir) == 0) return {};
  if (errno == EINVAL || errno == EBADF || errno == ENOTSUP) return {};
  return status_from_errno(errno, host_dir);
}

}  // namespace

Status sync_directory(std::string_view dos_dir) {
  return synced_directory(resolve_path(dos_dir));
}

Status sync_directory_of(const std::string& host_path) {
  return synced_directory(directory_part(host_path));
}

// Gives the file a new name without replacing an existing one. A hard link is tried first because
// link() itself fails when the name is taken, which closes the gap after the look at dst. Where
// links are unsupported, rename_noreplace() takes over. Success through either step ends by
// syncing the directory of dst, and that sync's status is what the caller gets.
Status rename_exclusive(std::string_view from, std::string_view to) {
  const std::string src = resolve_path(from), dst = resolve_path(to);
  host::Facts f;
  // Not following links makes a dangling link count as a taken name.
  if (facts_of(dst, false, &f)) return status_from_errno(EEXIST, dst);
  if (sys::link(src, dst) == 0) {
    (void)sys::unlink(src);
    return sync_directory_of(dst);
  }
  if (!step_unsupported(errno)) return open_error(errno, dst);
  if (sys::rename_noreplace(src, dst) == 0) return sync_directory_of(dst);
  // With neither step available the call gives up, because a plain rename could overwrite dst.
  if (step_unsupported(errno)) return status_from_errno(ENOTSUP, dst);
  return open_error(errno, dst);
}

std::string link_target(std::string_view dos_path) {
  std::string path = resolve_path(dos_path);
  // A chain longer than the host allows ends where it stands: open() fails there.
  for (int hops = 0; hops < 40 && !path.empty(); ++hops) {
    std::string named = host::read_link(path);
    // An empty answer ends the chain: the path is not a link, or it cannot be read as one.
    if (named.empty()) break;
    // A relative target counts from the directory that holds the link, not from the current one: a
    // link /a/b/x naming c leads to c in /a/b.
    if (root_length(named) == 0) {
      const std::string dir = directory_part(path);
      if (!dir.empty()) named = join_path(dir, named);
    }
    path = named;
  }
  return path;
}

Owner running_user() {
  return host::running_user();
}

std::string user_name(std::uint32_t user) {
  return host::user_name(user);
}

bool directory_takes_new_files(std::string_view dos_dir) {
  // An empty name means the current directory here, whereas resolve_path() could hand back an
  // empty path for it.
  const std::string path = dos_dir.empty() ? std::string(".") : resolve_path(dos_dir);
  return !path.empty() && host::may_write(path, true) == 0;
}

std::string current_directory() {
  return host::current_directory();
}

std::string self_executable() {
  return host::self_executable();
}

// Finds a symbolic link in host_dir that leads to the same file as host_file, compared by file
// identity rather than by name. Both arguments are host paths and are not resolved as DOS names.
// The result is empty when there is none.
std::string link_to(std::string_view host_dir, std::string_view host_file) {
  const std::string dir(host_dir.empty() ? "." : host_dir);
  host::Facts want;
  if (!facts_of(std::string(host_file), true, &want)) return {};
  host::Walk walk;
  if (sys::open_walk(dir, false, &walk) != 0) return {};
  std::string best;
  host::Entry e;
  while (host::next(walk, &e) == 1) {
    host::Facts link, named;
    // Entries that are not links are skipped before their target is looked at, and so are links
    // whose target cannot be reached.
    if (host::facts_at(walk, e.name, false, &link) != 0 || !link.link ||
        host::facts_at(walk, e.name, true, &named) != 0)
      continue;
    // Of several links the lowest name wins, so the answer does not depend on directory order.
    if (named.id == want.id && (best.empty() || e.name < best)) best = e.name;
  }
  host::close_walk(walk);
  return best.empty() ? best : join_path(std::string(host_dir), best);
}

bool same_file(std::string_view dos_a, std::string_view dos_b) {
  const std::string a = resolve_path(dos_a), b = resolve_path(dos_b);
  if (a.empty() || b.empty()) return false;
  // Equal spellings settle it without touching the disk, so two names of a file that does not
  // exist yet still compare as the same. Otherwise both must exist and share an identity, as hard
  // links do.
  if (host::same_spelling(a, b)) return true;
  host::Facts fa, fb;
  return facts_of(a, true, &fa) && facts_of(b, true, &fb) && fa.id == fb.id;
}

bool in_current_directory(std::string_view program) {
  if (program.empty()) return false;
  const std::string dir = directory_part(program);
  host::Facts here, there;
  // A program named without a directory part is taken to be in ".". Identities are compared, so
  // different paths to one directory agree.
  return facts_of(dir.empty() ? "." : dir, true, &there) &&
         facts_of(current_directory(), true, &here) && here.id == there.id;
}

Result<std::string> read_file(std::string_view dos_path) {
  auto file = File::open(dos_path, OpenMode::kRead);
  if (!file) return file.status();
  std::string out;
  char buf[65536];
  for (;;) {
    auto n = file->read(buf, sizeof buf);
    if (!n) return n.status();
    out.append(buf, *n);
    // A read that does not fill the buffer marks the end. A file of exactly 65536 bytes takes a
    // second read, which returns 0.
    if (*n < sizeof buf) break;
  }
  return out;
}

// False means the file is gone or is no longer the one the caller saw; an error means that it
// matched but could not be removed. The identity catches a new file under the old name, the size a
// file that has grown or shrunk.
Result<bool> remove_if_unchanged(std::string_view dos_path, FileId id, std::uint64_t size) {
  FileFacts now = file_facts(dos_path);
  if (!now.exists || !(now.id == id) || now.size != size) return false;
  if (Status s = remove_file(dos_path); !s.ok()) return s;
  return true;
}

}  // namespace platform

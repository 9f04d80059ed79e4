// DOS path text and name matching (no host calls here).
#include "platform/paths.h"

#include <cctype>

#include "platform/fs.h"
#include "platform/shared.h"

namespace platform {

namespace {
unsigned char lower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}
}  // namespace

namespace {
constexpr char kSeparator = kHostSeparator;

bool is_separator(char c) {
  return c == kSeparator || c == '/';
}

bool has_drive(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
}
}  // namespace

std::string dos_to_host(std::string_view dos) {
#ifndef _WIN32
  // A drive prefix names nothing on a host with one tree.
  if (has_drive(dos)) dos.remove_prefix(2);
#endif
  std::string out(dos);
  for (char& c : out)
    if (c == '\\' || c == '/') c = kSeparator;
  return out;
}

bool drive_dropped(std::string_view dos) {
#ifdef _WIN32
  (void)dos;
  return false;
#else
  return has_drive(dos);
#endif
}

std::string directory_of(std::string_view dos) {
  return directory_part(dos_to_host(dos));
}

namespace {
// Where the last component starts: after the last separator, or after a
// drive ("C:NAME" is NAME in the current directory of drive C).
std::size_t name_start(std::string_view host_path) {
  for (std::size_t i = host_path.size(); i > 0; --i)
    if (is_separator(host_path[i - 1])) return i;
#ifdef _WIN32
  if (has_drive(host_path)) return 2;
#endif
  return 0;
}
}  // namespace

std::string directory_part(std::string_view host_path) {
  const std::size_t start = name_start(host_path);
  if (start == 0) return {};
  std::size_t end = start - 1;  // the separator before the name
#ifdef _WIN32
  // A drive's root keeps its slash, a drive alone stays the drive.
  if (has_drive(host_path) && start <= 3) return std::string(host_path.substr(0, start));
#endif
  if (end == 0) return std::string(1, host_path[0]);
  return std::string(host_path.substr(0, end));
}

std::string name_part(std::string_view host_path) {
  return std::string(host_path.substr(name_start(host_path)));
}

bool equal_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool wildcard_match(std::string_view pattern, std::string_view name) {
  // Iterative match with one backtrack point for the last '*'.
  std::size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || lower(pattern[p]) == lower(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string join_path(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
#ifdef _WIN32
  if (dir.size() == 2 && dir[1] == ':') return dir + name;
#endif
  return is_separator(dir.back()) ? dir + name : dir + kSeparator + name;
}

void trim_separators(std::string& dir) {
  while (dir.size() > 1 && is_separator(dir.back())) {
#ifdef _WIN32
    if (dir.size() == 3 && dir[1] == ':') return;
#endif
    dir.pop_back();
  }
}

std::size_t root_length(const std::string& host) {
#ifdef _WIN32
  std::size_t i = 0;
  if (has_drive(host)) i = 2;
  if (host.starts_with("\\\\")) {
    const std::size_t share = host.find('\\', 2);
    i = share == std::string::npos ? host.size() : host.find('\\', share + 1);
    if (i == std::string::npos) i = host.size();
  }
  if (i < host.size() && host[i] == '\\') ++i;
  return i;
#else
  return !host.empty() && host[0] == '/' ? 1 : 0;
#endif
}

const ListedEntry* DirListing::find(std::string_view name) const {
  const ListedEntry* best = nullptr;
  for (const ListedEntry& e : entries) {
    if (e.name == name) return &e;
    if (equal_nocase(e.name, name) && (best == nullptr || e.name < best->name)) best = &e;
  }
  return best;
}

}  // namespace platform

// DOS path text and name matching (no host calls here).
#include "platform/paths.h"

#include <cctype>

#include "platform/fs.h"

namespace platform {

namespace {
unsigned char lower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}
}  // namespace

std::string dos_to_host(std::string_view dos) {
  // A drive prefix names nothing on a host with one tree.
  if (dos.size() >= 2 && dos[1] == ':' && std::isalpha(static_cast<unsigned char>(dos[0])))
    dos.remove_prefix(2);
  std::string out(dos);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

std::string directory_of(std::string_view dos) {
  return directory_part(dos_to_host(dos));
}

std::string directory_part(std::string_view host_path) {
  auto slash = host_path.rfind('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return "/";
  return std::string(host_path.substr(0, slash));
}

std::string name_part(std::string_view host_path) {
  auto slash = host_path.rfind('/');
  return std::string(slash == std::string_view::npos ? host_path : host_path.substr(slash + 1));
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

const ListedEntry* DirListing::find(std::string_view name) const {
  const ListedEntry* best = nullptr;
  for (const ListedEntry& e : entries) {
    if (e.name == name) return &e;
    if (equal_nocase(e.name, name) && (best == nullptr || e.name < best->name)) best = &e;
  }
  return best;
}

}  // namespace platform

// The consistency walk over a *.MSG area: file names, sizes, the stored
// headers' name fields and an echo area's high-water message. Short files
// are notes, not damage: the driver skips them, and one may be another
// program's message that is still being written.
#include "quiller/msgbase/msg_check.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "platform/file.h"
#include "platform/fs.h"
#include "quiller/msgbase/address.h"
#include "quiller/msgbase/msg_format.h"

namespace msgbase {

namespace {

std::string num(std::uint64_t v) {
  return std::to_string(v);
}

std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  const char last = dir.back();
  return last == '/' || last == '\\' || last == ':' ? dir + name : dir + "/" + name;
}

// The name the driver opens for message n, in whatever letter case.
bool is_own_name(const std::string& name, std::uint16_t n) {
  const std::string want = num(n) + ".msg";
  if (name.size() != want.size()) return false;
  for (std::size_t i = 0; i < want.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != want[i]) return false;
  }
  return true;
}

bool has_nul(const std::uint8_t* field, std::size_t width) {
  return std::memchr(field, 0, width) != nullptr;
}

struct NameField {
  const char* name;
  std::size_t offset, width;
};
constexpr NameField kNameFields[] = {
    {"from", 0, STORED_NAME_SIZE},
    {"to", STORED_NAME_SIZE, STORED_NAME_SIZE},
    {"subject", 2 * STORED_NAME_SIZE, STORED_SUBJECT_SIZE},
};

void check_header(const std::string& dir, const std::string& name, std::uint16_t number, bool echo,
                  CheckReport& r) {
  auto file = platform::File::open(join(dir, name), platform::OpenMode::kRead);
  if (!file.ok()) {
    r.problems.push_back(name + " cannot be opened: " + file.status().message());
    return;
  }
  std::uint8_t raw[STORED_HEADER_SIZE];
  auto got = file->read(raw, sizeof raw);
  if (!got.ok() || *got != sizeof raw) {
    r.problems.push_back(name + ": its stored header cannot be read");
    return;
  }
  for (const NameField& f : kNameFields)
    if (!has_nul(raw + f.offset, f.width))
      r.problems.push_back(name + ": the " + f.name + " field has no NUL in its " + num(f.width) +
                           " bytes");
  if (echo && number == 1 && std::memcmp(raw, HIGH_WATER_NAME, sizeof HIGH_WATER_NAME) != 0)
    r.problems.push_back(name + ": message 1 of an echo area is not the high-water message");
}

}  // namespace

CheckReport check_msg_area(const std::string& dir, bool echo) {
  CheckReport r;
  if (!dir.empty() && !platform::is_directory(dir)) {
    r.problems.push_back("the directory " + dir + " does not exist");
    return r;
  }
  // Message number -> the names the driver takes for it, in name order.
  std::map<std::uint16_t, std::vector<std::string>> listed;
  for (const platform::DirEntry& e : platform::find_files(dir, "*.msg")) {
    const std::uint16_t number = leading_number(e.name.c_str());
    if (number == 0) continue;  // not a message file to the driver
    if (e.size < STORED_HEADER_SIZE) {
      r.notes.push_back(e.name + " holds " + num(e.size) + " bytes, less than a stored header (" +
                        num(STORED_HEADER_SIZE) + "): the area skips it");
      continue;
    }
    if (e.size == STORED_HEADER_SIZE)
      r.notes.push_back(e.name + " holds a stored header and no text at all");
    listed[number].push_back(e.name);
  }
  for (const platform::DirEntry& e : platform::find_files(dir, "~post*.tmp")) {
    // A poster holds its file locked while it writes; an unlocked one is
    // what a killed post left, and the next post removes it.
    auto file = platform::File::open(join(dir, e.name), platform::OpenMode::kReadRegular);
    if (file.ok() && file->lock_shared(0, 1, std::chrono::seconds(0)).ok())
      r.notes.push_back(e.name + " was left by a killed post; the next post removes it");
  }
  for (const auto& [number, names] : listed) {
    std::vector<std::string> own;
    for (const std::string& name : names) {
      if (is_own_name(name, number))
        own.push_back(name);
      else
        r.problems.push_back(name + " is listed as message " + num(number) +
                             ", which is read from " + num(number) + ".MSG");
    }
    if (own.size() > 1) {
      std::string all = own[0];
      for (std::size_t i = 1; i < own.size(); ++i) all += ", " + own[i];
      r.problems.push_back("message " + num(number) + " has " + num(own.size()) + " files: " + all);
    }
    if (own.empty()) continue;
    // The driver opens the name as it writes it, and only failing that the
    // first one in byte order that matches without regard to case.
    auto opened = std::find(own.begin(), own.end(), num(number) + ".msg");
    check_header(dir, opened != own.end() ? *opened : own[0], number, echo, r);
  }
  r.messages = listed.size();
  return r;
}

}  // namespace msgbase

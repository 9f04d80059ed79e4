// MSGID serials that no two posts into one area share: the last serial
// given out is kept beside the area and advanced under the area's lock.
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "quiller/msgbase/drivers.h"
#include "quiller/msgbase/failure.h"
#include "quiller/msgbase/squish_base.h"

namespace msgbase {

namespace {

constexpr std::size_t kRecordSize = 10;  // eight hex digits, CR, LF

// The serial a record holds; none when it is missing, cut short or not one
// of ours, so that the clock decides.
std::optional<std::uint32_t> parse_record(const char* text, std::size_t size) {
  if (size < 8) return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<std::uint32_t>(digit);
  }
  return value;
}

struct Advanced {
  std::uint32_t serial = 0;
  bool first = false;  // the file held no serial before: its name may not be durable yet
};

// Reads, advances and records the serial; the caller holds whatever lock
// keeps other posters of the area out meanwhile.
std::optional<Advanced> advance(platform::File& file, std::uint32_t clock) {
  char text[kRecordSize + 1] = {};
  // A record that cannot be read may hold a serial later than the clock.
  auto got = file.read_at(0, text, kRecordSize);
  if (!got) return std::nullopt;
  const std::optional<std::uint32_t> last = parse_record(text, *got);
  std::uint32_t next = clock;
  if (last && *last + 1 > clock) next = *last + 1;  // a wrapped record yields
  std::snprintf(text, sizeof text, "%08lx\r\n", static_cast<unsigned long>(next));
  if (!write_whole(file, 0, text, kRecordSize) || !file.truncate(kRecordSize).ok() ||
      !file.sync().ok())
    return std::nullopt;
  return Advanced{next, !last};
}

bool is_squish(const AreaHandle* area) {
  return area->type == squish::AREA_TYPE_VALUE;
}

std::string record_name(AreaHandle* area) {
  return is_squish(area) ? std::string(squish::sq(area)->base_path) + ".ser"
                         : msg_serial_path(area);
}

// Whose the record is to be when root makes it: the base's, so that the
// board's own posts can go on advancing it. Unknown (nothing given) where
// the host has no owners.
std::optional<platform::Owner> owner_for(AreaHandle* area, const std::string& record) {
  if (is_squish(area)) {
    auto facts = squish::sq(area)->data_file.facts();
    if (!facts) return std::nullopt;
    return facts->owner;
  }
  const std::string dir = platform::directory_part(record);
  return platform::file_facts(dir.empty() ? "." : dir).owner;
}

// The record's file, made now (and then given the base's owner) or as it
// stands. Never through a link: the record is written, and a link could
// point it at any file the poster may write.
std::optional<platform::File> open_record(AreaHandle* area) {
  const std::string name = record_name(area);
  auto made = platform::File::open(name, platform::OpenMode::kCreateExclusive);
  if (made) {
    const std::optional<platform::Owner> owner = owner_for(area, made->host_path());
    if (!owner || !made->take_owner(*owner).ok()) return std::nullopt;
    return std::move(*made);
  }
  if (made.status().sys != EEXIST) return std::nullopt;
  auto file = platform::File::open(name, platform::OpenMode::kUpdateOwn);
  if (!file) return std::nullopt;
  return std::move(*file);
}

}  // namespace

std::string serial_path(AreaHandle* area) {
  if (!valid_area(area)) return {};
  return platform::resolve_path(record_name(area));
}

std::optional<std::uint32_t> next_serial(AreaHandle* area, std::uint32_t clock) {
  constexpr std::optional<std::uint32_t> kNone;
  if (!valid_area(area)) return kNone;
  std::optional<platform::File> file = open_record(area);
  if (!file) return fail(MB_FILE_ERROR, kNone);
  std::optional<Advanced> done;
  if (is_squish(area)) {
    squish::RegionLock lock(area);  // the base's own lock
    if (lock.ok()) done = advance(*file, clock);
  } else {
    // A *.MSG area has no lock of its own: the record's file is the lock.
    if (file->lock(0, 1).ok()) done = advance(*file, clock);
  }
  if (!done) return fail(MB_FILE_ERROR, kNone);
  // A record made now must keep its name across a power cut, or the serial
  // it holds is handed out again; another poster may have made it and not
  // yet made its name durable.
  if (done->first &&
      !platform::sync_directory(platform::directory_part(file->host_path())).ok())
    return fail(MB_FILE_ERROR, kNone);
  return succeed(std::optional<std::uint32_t>(done->serial));
}

}  // namespace msgbase

// MSGID serials that no two posts into one area share: the last serial
// given out is kept beside the area and advanced under the area's lock.
#include <chrono>
#include <cstdio>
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

// The last serial recorded; none (0) when the record is missing or not one
// of ours, so that the clock decides.
std::uint32_t read_last(platform::File& file) {
  char text[kRecordSize + 1] = {};
  auto got = file.read_at(0, text, kRecordSize);
  if (!got || *got < 8) return 0;
  std::uint32_t value = 0;
  for (int i = 0; i < 8; ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return 0;
    value = value << 4 | static_cast<std::uint32_t>(digit);
  }
  return value;
}

// Reads, advances and records the serial; the caller holds whatever lock
// keeps other posters of the area out meanwhile.
bool advance(platform::File& file, std::uint32_t clock, std::uint32_t* serial) {
  const std::uint32_t last = read_last(file);
  const std::uint32_t next = last + 1 > clock ? last + 1 : clock;  // a wrapped record yields
  char text[kRecordSize + 1];
  std::snprintf(text, sizeof text, "%08lx\r\n", static_cast<unsigned long>(next));
  if (!write_whole(file, 0, text, kRecordSize) || !file.truncate(kRecordSize).ok() ||
      !file.sync().ok())
    return false;
  *serial = next;
  return true;
}

}  // namespace

std::uint32_t next_serial(AreaHandle* area, std::uint32_t clock) {
  if (!valid_area(area)) return clock;
  const bool is_squish = area->type == squish::AREA_TYPE_VALUE;
  const std::string path =
      is_squish ? std::string(squish::sq(area)->base_path) + ".ser" : msg_serial_path(area);
  // Never through a link: the record is written, and a link could point it
  // at any file the poster may write.
  const bool fresh = !platform::entry_exists(path);
  auto file = platform::File::open(path, platform::OpenMode::kUpdateOwn);
  if (!file) return fail(MB_FILE_ERROR, clock);
  std::uint32_t serial = clock;
  bool done;
  if (is_squish) {
    squish::RegionLock lock(area);  // the base's own lock
    done = lock.ok() && advance(*file, clock, &serial);
  } else {
    // A *.MSG area has no lock of its own: the record's file is the lock.
    done = file->lock(0, 1).ok() && advance(*file, clock, &serial);
  }
  // A record made now must keep its name across a power cut, or the serial
  // it holds is handed out again.
  if (done && fresh)
    done = platform::sync_directory(platform::directory_part(file->host_path())).ok();
  msgbase_error = done ? MB_OK : MB_FILE_ERROR;
  return done ? serial : clock;
}

}  // namespace msgbase

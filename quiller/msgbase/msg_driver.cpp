// The *.MSG area driver: a directory of files named after their message
// number, each a 190-byte stored header followed by the text, with the echo
// area's high-water mark kept in message 1.
//
// A new message is written whole under a temporary name that no reader
// lists, which its writer holds locked, and only then takes its number in
// one exclusive step; a reader sees no message or the whole one. Where the
// file system has no such step the file is made under its number at once.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/paths.h"
#include "quiller/msgbase/address.h"
#include "quiller/msgbase/control.h"
#include "quiller/msgbase/drivers.h"
#include "quiller/msgbase/failure.h"
#include "quiller/msgbase/files.h"
#include "quiller/msgbase/msg_format.h"
#include "quiller/msgbase/stamps.h"

namespace msgbase {

namespace {

constexpr std::size_t kBasePathSize = 80;
constexpr std::uint32_t kScratchSize = 512;
constexpr std::uint32_t kLargestNumber = 0xFFFF;  // file names carry 16 bits
constexpr std::uint32_t kHighWaterNumber = 1;
// A new number is given up after this many numbers were found taken in a
// row. Every loss is a message another program wrote meanwhile, so only a
// flood of posters reaches it; the 16-bit names end the search in any case.
constexpr int kCreateAttempts = 1000;
// New messages are written under these names, which no reader lists.
constexpr const char* kTempPrefix = "~post";
constexpr const char* kTempSuffix = ".tmp";

struct MsgData {
  char base_path[kBasePathSize] = {};
  std::vector<std::uint16_t> numbers;  // see the number list below
  std::uint16_t high_water_changed = 0;
  std::uint16_t open_messages = 0;
  bool read_only = false;  // opened for reading: nothing is ever written
};

struct MsgMessage : MsgHandle {
  std::uint32_t text_position = 0;
  std::uint32_t control_length = ALL_ONES;  // cached control string's length + 1
  char* control = nullptr;
  std::uint32_t message_length = ALL_ONES;  // file size - 190
  std::uint32_t kludge_size = 0;            // kludge bytes in front of the stored text
  std::uint16_t header_kludge_bytes = 0;    // INTL/FMPT/TOPT bytes this handle wrote
  std::uint32_t created_number = 0;  // a new message's number while a failed write takes it back
  std::string temp_path;             // while a new message has no number yet: its file
  platform::File file;
};

MsgData* data_of(AreaHandle* area) {
  return static_cast<MsgData*>(area->driver_data);
}
MsgMessage* message_of(MsgHandle* msg) {
  return static_cast<MsgMessage*>(msg);
}

struct MessagePath {
  char text[kBasePathSize + 16];
};

MessagePath message_path(const MsgData* d, std::uint32_t number) {
  MessagePath p;
  std::snprintf(p.text, sizeof p.text, "%s%u.msg", d->base_path, number & 0xFFFFu);
  return p;
}

// Whole transfers at `offset` in pieces of at most 65535 bytes, the most one
// raw call moves.
std::int64_t read_all(platform::File& file, std::uint64_t offset, char* buffer,
                      std::uint32_t count) {
  std::uint32_t done = 0;
  while (done < count) {
    auto piece = static_cast<std::uint16_t>(std::min<std::uint32_t>(count - done, 0xFFFF));
    auto n = file.read_at(offset + done, buffer + done, piece);
    if (!n) return -1;
    done += static_cast<std::uint32_t>(*n);
    if (*n < piece) break;
  }
  return done;
}

bool write_all(platform::File& file, std::uint64_t offset, const char* buffer, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    auto piece = static_cast<std::uint16_t>(std::min<std::size_t>(count - done, 0xFFFF));
    auto n = file.write_at(offset + done, buffer + done, piece);
    if (!n || *n != piece) return false;
    done += piece;
  }
  return true;
}

// ---- the message-number list ----------------------------------------------
// Ascending, and area->message_count is always its length.

void set_numbers(AreaHandle* area, MsgData* d, std::vector<std::uint16_t> numbers) {
  d->numbers = std::move(numbers);
  area->message_count = static_cast<std::uint32_t>(d->numbers.size());
}

bool is_message_name(const std::string& name) {
  return platform::wildcard_match("*.msg", name);
}

// Rebuilds the number list from one reading of the directory, in which only
// a file the list may take, a *.msg name with a number, is sized. On failure
// the old list and count stay as they were. `highest_name` receives the
// highest number any *.msg name carries, files too short to list (a message
// still being written by another program) included.
bool scan_directory(AreaHandle* area, MsgData* d, std::uint32_t* highest_name = nullptr) {
  std::vector<std::uint16_t> fresh;
  std::uint32_t highest_seen = 0;
  std::uint32_t highest = area->highest_number;
  try {
    auto listed = platform::list_directory(d->base_path, [](const std::string& name) {
      return is_message_name(name) && leading_number(name.c_str()) != 0;
    });
    // A directory that cannot be read is no empty area.
    if (!listed) return fail(MB_NOT_FOUND);
    for (const platform::ListedEntry& entry : listed->entries) {
      if (!entry.normal || !is_message_name(entry.name)) continue;
      const std::uint16_t number = leading_number(entry.name.c_str());
      highest_seen = std::max<std::uint32_t>(highest_seen, number);
      // 0.MSG, a name that does not start with a digit, or a file too short
      // to hold a stored header
      if (number == 0 || entry.size < STORED_HEADER_SIZE) continue;
      fresh.push_back(number);
      highest = std::max<std::uint32_t>(highest, number);
    }
  } catch (const std::bad_alloc&) {
    return fail(MB_NO_MEMORY);
  }
  sort_numbers(fresh.data(), fresh.size());
  area->highest_number = highest;
  set_numbers(area, d, std::move(fresh));
  if (highest_name != nullptr) *highest_name = highest_seen;
  return true;
}

std::uint32_t find_number(const MsgData* d, std::uint32_t number) {
  auto at = std::find(d->numbers.begin(), d->numbers.end(), number);
  return at == d->numbers.end() ? ALL_ONES : static_cast<std::uint32_t>(at - d->numbers.begin());
}

// False only when memory runs out; a number already listed stays once.
bool insert_number(AreaHandle* area, MsgData* d, std::uint32_t number) {
  auto n = static_cast<std::uint16_t>(number);
  auto at = std::lower_bound(d->numbers.begin(), d->numbers.end(), n);
  if (at != d->numbers.end() && *at == n) return true;
  try {
    d->numbers.insert(at, n);
  } catch (const std::bad_alloc&) {
    return false;
  }
  area->message_count = static_cast<std::uint32_t>(d->numbers.size());
  return true;
}

void forget_number(AreaHandle* area, MsgData* d, std::uint32_t number) {
  std::uint32_t index = find_number(d, number);
  if (index != ALL_ONES) {
    d->numbers.erase(d->numbers.begin() + index);
    area->message_count = static_cast<std::uint32_t>(d->numbers.size());
  }
  if (number == area->highest_number)
    area->highest_number = d->numbers.empty() ? 0 : d->numbers.back();
}

// Creates the file of a new message, never touching one another program
// has written: the create is exclusive, and a number found taken sends the
// driver back to the directory for the next free one. Numbers whose files
// are still being written count as taken, so that a poster that lost a
// number does not keep landing on the one the winner takes next.
bool create_new_file(AreaHandle* area, MsgData* d, std::uint32_t* number, platform::File* file) {
  if (!area->locked && file_exists(message_path(d, area->highest_number + 1).text) &&
      !scan_directory(area, d))
    return false;
  std::uint32_t n = area->highest_number + 1;
  for (int attempt = 1;; ++attempt) {
    if (area->echo && n == kHighWaterNumber) n = kHighWaterNumber + 1;
    area->highest_number = n;
    if (n > kLargestNumber) break;
    MessagePath path = message_path(d, n);
    auto created = platform::File::open(path.text, platform::OpenMode::kCreateExclusive);
    if (created) {
      *file = std::move(*created);
      *number = n;
      return true;
    }
    bool taken = created.status().sys == EEXIST || file_exists(path.text);
    if (!taken || attempt == kCreateAttempts) break;
    std::uint32_t highest_name = 0;
    if (!scan_directory(area, d, &highest_name)) return false;
    n = std::max({area->highest_number, n, highest_name}) + 1;
  }
  return fail(MB_FILE_ERROR);
}

// The directory's names, no sizes.
bool read_names(const MsgData* d, platform::DirListing* listing) {
  try {
    auto listed = platform::list_directory(d->base_path);
    if (!listed) return fail(MB_FILE_ERROR);
    *listing = std::move(*listed);
  } catch (const std::bad_alloc&) {
    return fail(MB_NO_MEMORY);
  }
  return true;
}

// Removes what killed posts left: temporary files no writer holds locked.
// A writer locks its file right after making it and checks that the name
// is still its own, so a file removed in that moment is only made again.
// `listing` is a reading of the directory made just before, and no sizes.
void remove_leftovers(const MsgData* d, const platform::DirListing& listing) {
  const std::string pattern = std::string(kTempPrefix) + "*" + kTempSuffix;
  for (const platform::ListedEntry& entry : listing.entries) {
    if (!entry.normal || !platform::wildcard_match(pattern, entry.name)) continue;
    const std::string path = std::string(d->base_path) + entry.name;
    auto file = platform::File::open(path, platform::OpenMode::kReadRegular);
    if (!file || !file->lock_shared(0, 1, std::chrono::seconds(0)).ok()) continue;
    if (file->named_by(path)) (void)platform::remove_file(path);
  }
}

// A temporary file for a new message, locked for as long as it is open. Its
// name's other letter cases are looked up in the leftover search's reading
// of the directory rather than in another one: that search has just read it,
// and the exclusive create meets a file made since under the same name.
bool create_temp_file(const platform::DirListing& listing, platform::File* file,
                      std::string* path) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    auto made = platform::File::create_unique(listing, kTempPrefix, kTempSuffix);
    if (!made) break;
    std::string name = made->host_path();
    if (made->lock(0, 1).ok() && made->named_by(name)) {
      *file = std::move(*made);
      *path = std::move(name);
      return true;
    }
    if (made->named_by(name)) (void)platform::remove_file(name);
  }
  return fail(MB_FILE_ERROR);
}

// The number a new message will try first: the one after the highest the
// last scan found. A file another program made under it since is met by the
// exclusive naming, which goes back to the directory then; looking first
// would cost one more read of the whole directory on every post.
bool first_number(AreaHandle* area, std::uint32_t* number) {
  std::uint32_t n = area->highest_number + 1;
  if (area->echo && n == kHighWaterNumber) n = kHighWaterNumber + 1;
  area->highest_number = n;
  if (n > kLargestNumber) return fail(MB_FILE_ERROR);
  *number = n;
  return true;
}

platform::OpenMode file_mode(const MsgData* d, std::uint16_t mode) {
  // Read access is enough for an area opened for reading; its writes fail.
  if (d->read_only) return platform::OpenMode::kRead;
  switch (mode) {
    case OPEN_CREATE:
      return platform::OpenMode::kCreate;
    case OPEN_READ:
      return platform::OpenMode::kRead;
    case OPEN_WRITE:
      return platform::OpenMode::kWrite;
    default:
      return platform::OpenMode::kReadWrite;
  }
}

// ---- messages: open, read, write, close ----------------------------------

MsgHandle* msg_open_message(AreaHandle* area, std::uint16_t mode, std::uint32_t number) {
  if (!valid_area(area)) return nullptr;
  MsgData* d = data_of(area);
  // Creating makes or empties a file at once.
  if (mode == OPEN_CREATE && d->read_only) return fail(MB_WRITE_FAILED);
  std::uint32_t count = area->message_count;

  if (number == NUMBER_CURRENT) {
    number = area->current_number;
  } else if (number == NUMBER_PREVIOUS || number == NUMBER_NEXT) {
    std::uint32_t found = 0;
    if (number == NUMBER_PREVIOUS) {
      for (std::uint32_t i = count; i-- > 0 && found == 0;)
        if (d->numbers[i] < area->current_number) found = d->numbers[i];
    } else {
      for (std::uint32_t i = 0; i < count && found == 0; ++i)
        if (d->numbers[i] > area->current_number) found = d->numbers[i];
    }
    if (found == 0) return fail(MB_NOT_FOUND);
    area->current_number = number = found;
  } else if (mode != OPEN_CREATE && find_number(d, number) == ALL_ONES) {
    return fail(MB_NOT_FOUND);
  }

  bool fresh = mode == OPEN_CREATE && number == 0;
  platform::File file;
  std::string temp_path;
  if (fresh) {
    platform::DirListing listing;
    if (!read_names(d, &listing)) return nullptr;
    remove_leftovers(d, listing);
    if (!create_temp_file(listing, &file, &temp_path)) return nullptr;
    if (!first_number(area, &number)) {
      file.close();
      (void)platform::remove_file(temp_path);
      return nullptr;
    }
  } else {
    auto opened = platform::File::open(message_path(d, number).text, file_mode(d, mode));
    if (!opened) return fail(mode == OPEN_CREATE ? MB_FILE_ERROR : MB_NOT_FOUND);
    file = std::move(*opened);
  }
  area->current_number = number;

  auto* msg = new (std::nothrow) MsgMessage();
  const bool listed = msg != nullptr && (mode != OPEN_CREATE || insert_number(area, d, number));
  if (!listed) {
    delete msg;
    file.close();
    if (fresh) (void)platform::remove_file(temp_path);
    return fail(MB_NO_MEMORY);
  }

  msg->area = area;
  msg->id = MSG_ID;
  msg->message_length = mode == OPEN_CREATE ? 0 : ALL_ONES;
  msg->created_number = fresh ? number : 0;
  msg->temp_path = std::move(temp_path);
  msg->file = std::move(file);
  ++d->open_messages;
  return succeed(msg);
}

// A new message that never took its number: its file goes, and so does the
// number it would have tried.
void drop_unnamed(MsgMessage* msg) {
  (void)msg->file.close();
  (void)platform::remove_file(msg->temp_path);
  msg->temp_path.clear();
  forget_number(msg->area, data_of(msg->area), msg->created_number);
  msg->created_number = 0;
}

std::int16_t msg_close_message(MsgHandle* m) {
  if (!valid_message(m)) return -1;
  MsgMessage* msg = message_of(m);
  if (!msg->temp_path.empty()) drop_unnamed(msg);
  --data_of(msg->area)->open_messages;
  delete[] msg->control;
  msg->file.close();
  msg->id = 0;
  delete msg;
  return succeed(0);
}

// The stored header at the front of the file, as the layer's header.
bool read_stored_header(platform::File& file, MsgHeader* header) {
  std::uint8_t raw[STORED_HEADER_SIZE];
  if (read_all(file, 0, reinterpret_cast<char*>(raw), STORED_HEADER_SIZE) != STORED_HEADER_SIZE)
    return false;
  StoredHeader stored = decode_stored_header(raw);
  *header = header_from_stored(stored, layer_config().default_zone);
  blank_controls(header->from);
  blank_controls(header->to);
  blank_controls(header->subject);
  return true;
}

// Takes the kludge block off the front of the first `*delivered` text bytes
// into the handle's control string; false when memory runs out.
bool take_kludge_block(MsgMessage* msg, char* buffer, std::uint32_t* delivered) {
  std::size_t block = 0;
  char* extracted = extract_control_bounded(buffer, *delivered, &block);
  if (extracted == nullptr) return false;
  msg->control = extracted;
  msg->control_length = static_cast<std::uint32_t>(std::strlen(extracted) + 1);
  msg->kludge_size = static_cast<std::uint32_t>(block);
  std::memmove(buffer, buffer + block, *delivered - block);
  *delivered -= static_cast<std::uint32_t>(block);
  return true;
}

std::uint32_t msg_read_message(MsgHandle* m, MsgHeader* header, std::uint32_t offset,
                               std::uint32_t count, char* text, std::uint32_t control_size,
                               char* control) {
  if (!valid_message(m)) return ALL_ONES;
  MsgMessage* msg = message_of(m);
  platform::File& file = msg->file;
  if (control_size == 0) control = nullptr;
  if (count == 0) text = nullptr;

  if (header != nullptr && !read_stored_header(file, header)) return fail(MB_FILE_ERROR);

  // The first read takes the kludge block off the front of the text; a
  // small or missing buffer is replaced by a scratch one for it.
  std::unique_ptr<char[]> scratch;
  char* buffer = text;
  std::uint32_t room = count;
  if (msg->control == nullptr && (text == nullptr || count < kScratchSize)) {
    scratch.reset(new (std::nothrow) char[kScratchSize + 1]);
    if (!scratch) return fail(MB_NO_MEMORY);
    buffer = scratch.get();
    room = kScratchSize;
  }

  std::uint32_t delivered = 0;
  if (buffer != nullptr) {
    std::uint64_t at = STORED_HEADER_SIZE + static_cast<std::uint64_t>(msg->kludge_size) + offset;
    std::int64_t got = read_all(file, at, buffer, room);
    if (got < 0) return fail(MB_FILE_ERROR);
    delivered = static_cast<std::uint32_t>(got);
    if (msg->control == nullptr && delivered > 0 && offset == 0 &&
        !take_kludge_block(msg, buffer, &delivered))
      return fail(MB_NO_MEMORY);
    if (!scratch) msg->text_position = offset + delivered;
  }

  // The address lines are absorbed from a copy, so that the cache keeps them
  // for the next header read of this message.
  const char* lines = msg->control;
  std::unique_ptr<char[]> absorbed;
  if (header != nullptr && lines != nullptr) {
    absorbed.reset(copy_substring(lines, 0, std::strlen(lines)));
    if (!absorbed) return fail(MB_NO_MEMORY);
    absorb_address_lines(absorbed.get(), &header->orig, &header->dest);
    lines = absorbed.get();
  }
  if (control != nullptr && lines != nullptr)
    std::memcpy(control, lines, std::min<std::size_t>(std::strlen(lines) + 1, control_size));
  return succeed(scratch ? 0 : delivered);
}

std::int16_t write_parts(MsgMessage* msg, std::uint16_t append, const MsgHeader* header,
                         const char* text, std::uint32_t text_length, std::uint32_t control_length,
                         const char* control) {
  if (control_length == 0) control = nullptr;
  platform::File& file = msg->file;
  auto refused = [] { return fail(MB_WRITE_FAILED, std::int16_t{-1}); };

  std::uint64_t at = 0;
  auto put = [&](const char* bytes, std::size_t n) {
    if (!write_all(file, at, bytes, n)) return false;
    at += n;
    return true;
  };
  if (header != nullptr) {
    std::uint8_t raw[STORED_HEADER_SIZE];
    encode_stored_header(stored_from_header(*header), raw);
    if (!put(reinterpret_cast<const char*>(raw), STORED_HEADER_SIZE)) return refused();
    // Addresses the stored header cannot hold go in front of the text, once,
    // and not into a message whose kludges a read has already found.
    if (!append && static_cast<std::int32_t>(msg->control_length) <= 0 &&
        msg->header_kludge_bytes == 0) {
      std::string lines = header_kludge_lines(*header, layer_config().default_zone);
      if (!put(lines.data(), lines.size())) return refused();
      msg->header_kludge_bytes = static_cast<std::uint16_t>(lines.size());
    }
  } else if (!append || control != nullptr) {
    at = STORED_HEADER_SIZE + msg->header_kludge_bytes;
  }

  if (control != nullptr) {
    char* lines = control_to_kludge_lines(control);
    if (lines == nullptr) return fail(MB_NO_MEMORY);
    bool written = put(lines, std::strlen(lines));
    delete[] lines;
    if (!written) return refused();
  }
  if (append) {
    auto end = file.size();
    if (!end) return refused();
    at = *end;
  }
  if (text != nullptr && !put(text, text_length)) return refused();
  return succeed(0);
}

// A new message whose write failed is taken back whole, so that no reader
// lists a message its poster was told was not written. Its file was made
// exclusively by this handle, so removing it touches nobody else's.
void take_back(MsgMessage* msg) {
  if (!msg->temp_path.empty()) return drop_unnamed(msg);
  AreaHandle* area = msg->area;
  MsgData* d = data_of(area);
  const std::uint32_t number = msg->created_number;
  msg->created_number = 0;
  // Emptied first: a file too short to hold a header is no message to any
  // reader, should the removal fail.
  bool emptied = msg->file.truncate(0).ok();
  (void)msg->file.close();  // later writes through the handle fail
  MessagePath path = message_path(d, number);
  bool gone = platform::remove_file(path.text).ok() || !file_exists(path.text);
  if (!emptied && !gone) return;  // still a message on disk: it stays listed
  forget_number(area, d, number);
}

// Where the file system cannot name a file exclusively, the message is made
// under its number as it always was, from the bytes already written.
bool name_by_copy(MsgMessage* msg) {
  AreaHandle* area = msg->area;
  MsgData* d = data_of(area);
  auto size = msg->file.size();
  if (!size || *size > 0xFFFFFFFFu) return false;
  std::unique_ptr<char[]> bytes(new (std::nothrow) char[*size + 1]);
  if (!bytes || read_all(msg->file, 0, bytes.get(), static_cast<std::uint32_t>(*size)) !=
                    static_cast<std::int64_t>(*size))
    return false;
  forget_number(area, d, msg->created_number);
  platform::File file;
  std::uint32_t number = 0;
  if (!create_new_file(area, d, &number, &file)) return false;
  const bool copied = write_all(file, 0, bytes.get(), static_cast<std::size_t>(*size));
  (void)platform::remove_file(msg->temp_path);
  msg->temp_path.clear();
  msg->file = std::move(file);
  msg->created_number = number;
  insert_number(area, d, number);
  area->current_number = number;
  return copied;  // a short copy is taken back whole by the caller
}

// Gives a new message, written whole under its temporary name, the first
// free number from the one it tried: a number another program took in the
// meantime sends the driver back to the directory for the next.
bool name_message(MsgMessage* msg) {
  AreaHandle* area = msg->area;
  MsgData* d = data_of(area);
  if (!msg->file.sync().ok()) return false;
  std::uint32_t n = msg->created_number;
  for (int attempt = 1; attempt <= kCreateAttempts && n <= kLargestNumber; ++attempt) {
    platform::Status s = platform::rename_exclusive(msg->temp_path, message_path(d, n).text);
    if (s.ok()) {
      msg->temp_path.clear();
      // The number tried first is not forgotten here: a rescan has listed
      // the directory since, and under it lies another program's message.
      msg->created_number = n;
      // A rescan meanwhile may have dropped the number it tried; should the
      // list not grow, the message is on disk all the same.
      (void)insert_number(area, d, n);
      area->highest_number = std::max(area->highest_number, n);
      area->current_number = n;
      return true;
    }
    if (s.sys == ENOTSUP) return name_by_copy(msg);
    if (s.sys != EEXIST) return false;
    std::uint32_t highest_name = 0;
    if (!scan_directory(area, d, &highest_name)) return false;
    n = std::max({area->highest_number, n, highest_name}) + 1;
    if (area->echo && n == kHighWaterNumber) n = kHighWaterNumber + 1;
  }
  return false;
}

std::int16_t msg_write_message(MsgHandle* m, std::uint16_t append, const MsgHeader* header,
                               const char* text, std::uint32_t text_length, std::uint32_t,
                               std::uint32_t control_length, const char* control) {
  if (!valid_message(m)) return -1;
  MsgMessage* msg = message_of(m);
  if (data_of(msg->area)->read_only) return fail(MB_WRITE_FAILED);
  std::int16_t result =
      write_parts(msg, append, header, text, text_length, control_length, control);
  if (result == 0 && !msg->temp_path.empty() && !name_message(msg)) result = fail(MB_WRITE_FAILED);
  if (result != 0 && msg->created_number != 0) {
    KeepError keep;
    take_back(msg);
  }
  return result;
}

// ---- the high-water mark in message 1 -------------------------------------

bool is_high_water_name(const char* from) {
  return std::strncmp(from, HIGH_WATER_NAME, sizeof(MsgHeader::from)) == 0;
}

enum class Message1 { kCannotOpen, kNoMark, kMark };

// Reads message 1 as a high-water message (one that cannot be read holds no
// mark). The position in the area does not move.
Message1 read_high_water(AreaHandle* area, std::uint32_t* mark) {
  std::uint32_t current = area->current_number;
  MsgHandle* m = msg_open_message(area, OPEN_READ, kHighWaterNumber);
  area->current_number = current;
  if (m == nullptr) return Message1::kCannotOpen;
  MsgHeader h;
  bool ok =
      msg_read_message(m, &h, 0, 0, nullptr, 0, nullptr) != ALL_ONES && is_high_water_name(h.from);
  msg_close_message(m);
  if (!ok) return Message1::kNoMark;
  *mark = h.reply_to;
  return Message1::kMark;
}

// Message 1 may be replaced only when it is missing or already holds a mark:
// a mark set on an area whose message 1 is a real message is not kept.
bool may_hold_high_water(AreaHandle* area) {
  std::uint32_t mark;
  return find_number(data_of(area), kHighWaterNumber) == ALL_ONES ||
         read_high_water(area, &mark) == Message1::kMark;
}

void write_high_water(AreaHandle* area, MsgData* d) {
  std::uint32_t current = area->current_number;
  if (may_hold_high_water(area)) {
    if (MsgHandle* m = msg_open_message(area, OPEN_CREATE, kHighWaterNumber)) {
      MsgHeader h;
      std::memcpy(h.from, HIGH_WATER_NAME, sizeof HIGH_WATER_NAME);
      std::memcpy(h.to, HIGH_WATER_NAME, sizeof HIGH_WATER_NAME);
      std::memcpy(h.subject, HIGH_WATER_SUBJECT, sizeof HIGH_WATER_SUBJECT);
      h.attributes = HIGH_WATER_ATTRIBUTES;
      h.orig.zone = h.dest.zone = layer_config().default_zone;
      h.written = h.arrived = stamp_now();
      h.reply_to = area->high_water;
      if (msg_write_message(m, 0, &h, HIGH_WATER_TEXT, HIGH_WATER_TEXT_SIZE, HIGH_WATER_TEXT_SIZE,
                            0, nullptr) == 0)
        d->high_water_changed = 0;
      msg_close_message(m);
    }
  }
  area->current_number = current;  // keeping the mark is no move through the area
}

std::uint32_t msg_get_high_water(AreaHandle* area) {
  if (!valid_area(area)) return ALL_ONES;
  if (area->high_water == ALL_ONES) {
    std::uint32_t mark = 0;
    const Message1 found = read_high_water(area, &mark);
    if (found == Message1::kCannotOpen) return 0;  // asked again next time
    area->high_water = found == Message1::kMark ? mark : 0;
  }
  return area->high_water;
}

std::int16_t msg_set_high_water(AreaHandle* area, std::uint32_t mark) {
  if (!valid_area(area)) return -1;
  if (data_of(area)->read_only) return fail(MB_WRITE_FAILED);  // would be lost at close
  if (mark != area->high_water) data_of(area)->high_water_changed = 1;
  area->high_water = mark;
  return 0;
}

// ---- the other operations ----------------------------------------------

std::int16_t msg_close_area(AreaHandle* area) {
  if (!valid_area(area)) return -1;
  MsgData* d = data_of(area);
  if (d->high_water_changed) write_high_water(area, d);
  if (d->open_messages != 0) return fail(MB_MESSAGES_OPEN);
  delete_area<MsgData>(area);
  return succeed(0);
}

std::int16_t msg_delete_message(AreaHandle* area, std::uint32_t number) {
  if (!valid_area(area)) return -1;
  MsgData* d = data_of(area);
  if (d->read_only) return fail(MB_WRITE_FAILED);
  if (find_number(d, number) == ALL_ONES) return fail(MB_NOT_FOUND);
  MessagePath path = message_path(d, number);
  bool removed = platform::remove_file(path.text).ok();
  // The list keeps agreeing with the directory: a file that is still there
  // stays listed, one that is gone all the same does not.
  if (!removed && file_exists(path.text)) return fail(MB_NOT_FOUND);
  forget_number(area, d, number);
  if (!removed) return fail(MB_NOT_FOUND);
  std::uint32_t mark = msg_get_high_water(area);
  if (mark != ALL_ONES && mark != 0 && mark >= number) msg_set_high_water(area, number - 1);
  return succeed(0);
}

std::int16_t msg_lock_area(AreaHandle* area) {
  if (!valid_area(area)) return -1;
  return succeed(0);
}

std::int16_t msg_unlock_area(AreaHandle* area) {
  if (!valid_area(area)) return -1;
  return succeed(0);
}

std::int16_t msg_set_text_position(MsgHandle* m, std::uint32_t position) {
  if (!valid_message(m)) return 0;
  MsgMessage* msg = message_of(m);
  msg->text_position = position;
  return succeed(0);
}

std::uint32_t msg_get_text_position(MsgHandle* m) {
  if (!valid_message(m)) return ALL_ONES;
  return succeed(message_of(m)->text_position);
}

// Message numbers are this driver's unique ids.
std::uint32_t msg_number_to_uid(AreaHandle* area, std::uint32_t number) {
  if (!valid_area(area)) return ALL_ONES;
  return succeed(number);
}

std::uint32_t msg_uid_to_number(AreaHandle* area, std::uint32_t uid, std::uint16_t mode) {
  if (!valid_area(area)) return ALL_ONES;
  const MsgData* d = data_of(area);
  auto id = static_cast<std::uint16_t>(uid);
  std::uint32_t count = area->message_count;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint16_t n = d->numbers[i];
    if (n == id) return succeed(n);
    if (mode == UID_AT_OR_ABOVE && n > id) return succeed(n);
    if (mode == UID_AT_OR_BELOW && n < id && (i + 1 == count || d->numbers[i + 1] > id))
      return succeed(n);
  }
  return fail(MB_NOT_FOUND, 0);
}

std::uint32_t msg_text_length(MsgHandle* m) {
  if (!valid_message(m)) return ALL_ONES;
  MsgMessage* msg = message_of(m);
  if (msg->message_length == ALL_ONES) {
    auto size = msg->file.size();
    msg->message_length = size && *size > STORED_HEADER_SIZE
                              ? static_cast<std::uint32_t>(*size - STORED_HEADER_SIZE)
                              : 0;
  }
  if (msg->control_length == ALL_ONES &&
      msg_read_message(m, nullptr, 0, 0, nullptr, 0, nullptr) == ALL_ONES)
    return 0;
  return msg->message_length > msg->kludge_size ? msg->message_length - msg->kludge_size : 0;
}

std::uint32_t msg_control_length(MsgHandle* m) {
  if (!valid_message(m)) return ALL_ONES;
  MsgMessage* msg = message_of(m);
  if (msg->control_length == ALL_ONES &&
      msg_read_message(m, nullptr, 0, 0, nullptr, 0, nullptr) == ALL_ONES)
    return 0;
  return msg->control_length;
}

constexpr AreaOps kMsgOps{
    .close_area = msg_close_area,
    .open_message = msg_open_message,
    .close_message = msg_close_message,
    .read_message = msg_read_message,
    .write_message = msg_write_message,
    .delete_message = msg_delete_message,
    .lock_area = msg_lock_area,
    .unlock_area = msg_unlock_area,
    .set_text_position = msg_set_text_position,
    .get_text_position = msg_get_text_position,
    .number_to_uid = msg_number_to_uid,
    .uid_to_number = msg_uid_to_number,
    .get_high_water = msg_get_high_water,
    .set_high_water = msg_set_high_water,
    .text_length = msg_text_length,
    .control_length = msg_control_length,
};

}  // namespace

AreaHandle* msg_open_area(const char* path, std::uint16_t mode, std::uint16_t type) {
  AreaHandle* area = new_area<MsgData>(kMsgOps, type);
  if (area == nullptr) return nullptr;
  MsgData* d = data_of(area);

  // The base path must hold the path, the '\' appended to it and a NUL.
  std::size_t length = std::strlen(path);
  bool separator = length > 0 && path[length - 1] != '\\';
  if (length + (separator ? 1 : 0) + 1 > kBasePathSize) {
    delete_area<MsgData>(area);
    return fail(MB_NOT_FOUND);
  }
  std::memcpy(d->base_path, path, length + 1);
  add_trailing_char(d->base_path, '\\');
  area->high_water = ALL_ONES;

  if (!dir_exists(path) && (mode == 0 || !platform::make_directory(path).ok())) {
    delete_area<MsgData>(area);
    return fail(MB_NOT_FOUND);
  }
  if (!scan_directory(area, d)) {
    delete_area<MsgData>(area);
    return nullptr;
  }
  area->header_size = MSG_HEADER_SIZE;
  return succeed(area);
}

AreaHandle* msg_open_area_for_reading(const char* path, std::uint16_t type) {
  AreaHandle* area = msg_open_area(path, 0, type);
  if (area != nullptr) data_of(area)->read_only = true;
  return area;
}

std::string msg_serial_path(AreaHandle* area) {
  return std::string(data_of(area)->base_path) + "msgid.ser";
}

int msg_area_exists(const char* path) {
  return succeed(dir_exists(path) ? 1 : 0);
}

}  // namespace msgbase

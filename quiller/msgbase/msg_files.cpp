// The files of a *.MSG area: a message's name, the temporary file a new
// message is written under and the exclusive step that gives it its number
// (or, where the file system has none, the copy made under the number), the
// taking back of a new message whose write failed, and the removal of what
// killed posts left.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "platform/fs.h"
#include "platform/paths.h"
#include "quiller/msgbase/files.h"
#include "quiller/msgbase/msg_area.h"

namespace msgbase::msg {

namespace {

// A new number is given up after this many numbers were found taken in a
// row. Every loss is a message another program wrote meanwhile, so only a
// flood of posters reaches it; the 16-bit names end the search in any case.
constexpr int kCreateAttempts = 1000;
// New messages are written under these names, which no reader lists.
constexpr const char* kTempPrefix = "~post";
constexpr const char* kTempSuffix = ".tmp";

// Creates the file of a new message, never touching one another program
// has written: the create is exclusive, and a number found taken sends the
// driver back to the directory for the next free one.
bool create_new_file(AreaHandle* area, MsgData* d, std::uint32_t* number, platform::File* file) {
  if (!area->locked && file_exists(message_path(d, area->highest_number + 1).text) &&
      !scan_directory(area, d))
    return false;
  std::uint32_t n = area->highest_number + 1;
  for (int attempt = 1; claim_number(area, &n); ++attempt) {
    MessagePath path = message_path(d, n);
    auto created = platform::File::open(path.text, platform::OpenMode::kCreateExclusive);
    if (created) {
      *file = std::move(*created);
      *number = n;
      return true;
    }
    bool taken = created.status().sys == EEXIST || file_exists(path.text);
    if (!taken || attempt == kCreateAttempts) break;
    if (!skip_taken(area, d, &n)) return false;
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

// Where the file system cannot name a file exclusively, the message is made
// under its number as it always was, from the bytes already written.
bool name_by_copy(MsgMessage* msg) {
  AreaHandle* area = msg->area;
  MsgData* d = data_of(area);
  auto size = msg->file.size();
  if (!size || *size > 0xFFFFFFFFu) return false;
  std::unique_ptr<char[]> bytes(new (std::nothrow) char[*size + 1]);
  if (!bytes || !read_whole(msg->file, 0, bytes.get(), static_cast<std::size_t>(*size)))
    return false;
  forget_number(area, d, msg->created_number);
  platform::File file;
  std::uint32_t number = 0;
  if (!create_new_file(area, d, &number, &file)) return false;
  const bool copied = write_whole(file, 0, bytes.get(), static_cast<std::size_t>(*size));
  (void)platform::remove_file(msg->temp_path);
  msg->temp_path.clear();
  msg->file = std::move(file);
  msg->created_number = number;
  insert_number(area, d, number);
  area->current_number = number;
  return copied;  // a short copy is taken back whole by the caller
}

}  // namespace

MessagePath message_path(const MsgData* d, std::uint32_t number) {
  MessagePath p;
  std::snprintf(p.text, sizeof p.text, "%s%u.msg", d->base_path, number & 0xFFFFu);
  return p;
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

void discard_temp(platform::File& file, const std::string& path) {
  (void)file.close();
  (void)platform::remove_file(path);
}

bool open_temp(AreaHandle* area, MsgData* d, platform::File* file, std::string* path,
               std::uint32_t* number) {
  platform::DirListing listing;
  if (!read_names(d, &listing)) return false;
  remove_leftovers(d, listing);
  if (!create_temp_file(listing, file, path)) return false;
  if (!first_number(area, number)) {
    discard_temp(*file, *path);
    return false;
  }
  return true;
}

// A number another program took in the meantime sends the driver back to
// the directory for the next.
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
    if (!skip_taken(area, d, &n)) return false;
  }
  return false;
}

// Whole, so that no reader lists a message its poster was told was not written.
// Its file was made exclusively by this handle, so removing it touches
// nobody else's.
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

void drop_unnamed(MsgMessage* msg) {
  discard_temp(msg->file, msg->temp_path);
  msg->temp_path.clear();
  forget_number(msg->area, data_of(msg->area), msg->created_number);
  msg->created_number = 0;
}

}  // namespace msgbase::msg

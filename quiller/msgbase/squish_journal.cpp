// The journal of a change to a Squish base, on disk beside it ("%s.sqj").
//
// Before a change writes over bytes of the data or index file, the bytes it
// replaces go to the journal, committed. The change is complete once the
// journal is gone; a program that finds one under the base's lock writes
// every entry back, last first, which returns the base to where it stood
// before the dead program began, and only then removes the journal. Readers
// of the base change nothing: they may look at a journal, never play it.
//
// An entry: mark, target (0 data, 1 index), three zero bytes, offset,
// length, check (FNV-1a over the 16 bytes before it and the old bytes), then
// the old bytes. Every entry is committed before the write it protects, so a
// torn last entry protects a write that never happened and is left out.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/paths.h"
#include "quiller/msgbase/coding.h"
#include "quiller/msgbase/files.h"
#include "quiller/msgbase/squish_base.h"

namespace msgbase::squish {

namespace {

constexpr std::uint32_t kEntryMark = 0x4A515351;  // "QSQJ"
constexpr std::size_t kEntryHead = 20;
// A journal larger than this was not written by us.
constexpr std::uint64_t kLargestJournal = 64u << 20;

std::uint32_t entry_check(const std::uint8_t* head, const std::uint8_t* bytes, std::size_t n) {
  std::uint32_t h = 0x811C9DC5u;
  auto add = [&h](std::uint8_t b) { h = (h ^ b) * 0x01000193u; };
  for (std::size_t i = 0; i < 16; ++i) add(head[i]);
  for (std::size_t i = 0; i < n; ++i) add(bytes[i]);
  return h;
}

bool parse_entries(const std::vector<std::uint8_t>& file, std::vector<JournalEntry>* out) {
  std::size_t at = 0;
  try {
    while (file.size() - at >= kEntryHead) {
      const std::uint8_t* head = file.data() + at;
      const std::uint32_t length = get_u32le(head + 12);
      if (get_u32le(head) != kEntryMark || head[4] > 1 || file.size() - at - kEntryHead < length)
        break;
      const std::uint8_t* bytes = head + kEntryHead;
      if (get_u32le(head + 16) != entry_check(head, bytes, length)) break;
      JournalEntry e;
      e.target = head[4] == 0 ? JournalEntry::kDataFile : JournalEntry::kIndexFile;
      e.offset = get_u32le(head + 8);
      e.old.assign(bytes, bytes + length);
      out->push_back(std::move(e));
      at += kEntryHead + length;
    }
  } catch (const std::bad_alloc&) {
    return fail(MB_NO_MEMORY);
  }
  return true;
}

bool remove_journal_file(AreaHandle* area) {
  SquishData* sd = sq(area);
  const std::string name = journal_name(sd->base_path);
  // Emptied first, and the emptying committed: an empty journal names
  // nothing, should the removal fail or a power cut undo it. A journal that
  // came back whole would undo the finished change.
  const bool emptied = sd->journal_file.truncate(0).ok() && sd->journal_file.sync().ok();
  (void)sd->journal_file.close();
  sd->journal_end = 0;
  return platform::remove_file(name).ok() || emptied;
}

}  // namespace

std::string journal_name(const char* base_path) {
  return std::string(base_path) + ".sqj";
}

bool persist_journal_entry(AreaHandle* area, const JournalEntry& e) {
  SquishData* sd = sq(area);
  if (e.target == JournalEntry::kIndexBuffer || e.old.empty()) return true;
  const bool first = !sd->journal_file.is_open();
  if (first) {
    // Exclusive: a journal that is there already belongs to a change that
    // recovery has not put back, and must not be mixed with ours.
    auto f =
        platform::File::open(journal_name(sd->base_path), platform::OpenMode::kCreateExclusive);
    if (!f.ok()) return fail(MB_WRITE_FAILED);
    sd->journal_file = std::move(*f);
    sd->journal_end = 0;
  }
  std::vector<std::uint8_t> bytes;
  try {
    bytes.resize(kEntryHead + e.old.size());
  } catch (const std::bad_alloc&) {
    return fail(MB_NO_MEMORY);
  }
  std::uint8_t* head = bytes.data();
  put_u32le(head, kEntryMark);
  head[4] = e.target == JournalEntry::kDataFile ? 0 : 1;
  put_u32le(head + 8, e.offset);
  put_u32le(head + 12, static_cast<std::uint32_t>(e.old.size()));
  std::memcpy(head + kEntryHead, e.old.data(), e.old.size());
  put_u32le(head + 16, entry_check(head, e.old.data(), e.old.size()));
  if (!write_whole(sd->journal_file, sd->journal_end, bytes.data(), bytes.size()) ||
      !sd->journal_file.sync().ok() ||
      // The journal's name too must survive a power cut before the write it protects.
      (first &&
       !platform::sync_directory(platform::directory_part(sd->journal_file.host_path())).ok())) {
    return fail(MB_WRITE_FAILED);
  }
  sd->journal_end += bytes.size();
  return true;
}

bool finish_journal(AreaHandle* area) {
  SquishData* sd = sq(area);
  if (!sd->journal_file.is_open()) return true;
  // What the journal protects reaches the disk before the journal goes.
  if (!sd->data_file.sync().ok() || !sd->index_file.sync().ok() || !remove_journal_file(area)) {
    (void)sd->journal_file.close();
    return fail(MB_WRITE_FAILED);
  }
  return true;
}

void drop_journal(AreaHandle* area, bool restored) {
  SquishData* sd = sq(area);
  if (!sd->journal_file.is_open()) return;
  if (restored) {
    commit_handle(sd->data_file);
    commit_handle(sd->index_file);
    (void)remove_journal_file(area);
  } else {
    (void)sd->journal_file.close();
  }
}

bool read_journal(const std::string& path, std::vector<JournalEntry>* out) {
  auto f = platform::File::open(path, platform::OpenMode::kRead);
  if (!f.ok()) return false;
  auto size = f->size();
  if (!size.ok() || *size > kLargestJournal) return fail(MB_FILE_ERROR);
  std::vector<std::uint8_t> file;
  try {
    file.resize(*size);
  } catch (const std::bad_alloc&) {
    return fail(MB_NO_MEMORY);
  }
  if (!file.empty() && !read_whole(*f, 0, file.data(), file.size())) return fail(MB_FILE_ERROR);
  return parse_entries(file, out);
}

bool recover_journal(AreaHandle* area) {
  SquishData* sd = sq(area);
  if (sd->read_only || sd->journal != nullptr || sd->journal_file.is_open()) return true;
  const std::string name = journal_name(sd->base_path);
  if (!platform::is_normal_file(name)) return true;
  auto f = platform::File::open(name, platform::OpenMode::kReadWrite);
  std::vector<JournalEntry> entries;
  if (!f.ok()) return fail(MB_FILE_ERROR);
  if (!read_journal(name, &entries)) return false;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    platform::File& target = it->target == JournalEntry::kDataFile ? sd->data_file : sd->index_file;
    if (!write_whole(target, it->offset, it->old.data(), it->old.size()))
      return fail(MB_WRITE_FAILED);
  }
  sd->journal_file = std::move(*f);
  if (!finish_journal(area)) return false;
  // What memory holds of the header may come from the state just put back
  // (or from changes of ours that it undid): the header on disk is the truth.
  if (!read_whole(sd->data_file, 0, sd->snapshot, BASE_HEADER_SIZE)) return fail(MB_FILE_ERROR);
  BaseHeader header = decode_base_header(sd->snapshot);
  std::memcpy(header.base_name, sd->base_name, BASE_NAME_SIZE);  // still ours to set
  return load_header(area, header);
}

}  // namespace msgbase::squish

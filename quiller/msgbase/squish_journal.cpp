// The journal of a change to a Squish base, on disk beside it ("%s.sqj").
//
// A change holds back its writes over bytes the base already holds (frame
// links, index records, the base header, reused room) and writes what it
// appends at once. When it commits, one record goes to the journal and is
// committed before the first held-back write: for each range written in
// place its old bytes and its new ones (a hash of each 512-byte block of
// the new ones for a long range), for each appended range its place and a
// hash. Then the writes are made, both files committed, and the record
// marked finished.
//
// The journal file stays between changes: its name is made durable once,
// at the first change of a base, and afterwards a record is written over
// the last one. What the file holds says whether a change is pending: a
// record that passes its check names one; a finished record (no ranges) or
// one that fails its check (a record cut or torn before its commit, so no
// write it covers was made) names none.
//
// Whoever finds a pending record, under the base's lock, judges it by the
// files alone: complete (every range holds what the change wrote) is
// marked finished; stopped half-way with nobody's bytes but ours in those
// ranges (each holds its old or new bytes, one may be torn at a 512-byte
// block) is played back; anything else (another program changed the base
// since: every writer rewrites the header) is set aside under a new name
// and the base left as it is. Sizes prove nothing here, as records past
// the count are ignored.
//
// Record: mark, version, header size (32), sequence, range count, body
// length, reserved, check (FNV-1a 64 over the header before it and the
// body). Range: kind, target (0 data, 1 index), two zero bytes, offset,
// length, then the old bytes and the new bytes or hashes (in place) or one
// hash (appended). Bytes past the record (left by a longer earlier one)
// are not read.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/paths.h"
#include "quiller/msgbase/coding.h"
#include "quiller/msgbase/drivers.h"
#include "quiller/msgbase/files.h"
#include "quiller/msgbase/squish_base.h"

namespace msgbase::squish {

namespace {

constexpr std::uint32_t kRecordMark = 0x524A5153;  // "SQJR"
constexpr std::uint16_t kRecordVersion = 1;  // one record, at offset 0
constexpr std::uint16_t kSlotVersion = 2;    // two places, the newest valid record counts
// The second place. A record longer than this, written to the first, runs
// over it: only ever when nothing carried could be lost with it.
constexpr std::uint64_t kSlotOffset = 64u << 10;
// Flags of a slotted record: its place, and whether it names no change
// (a finished mark, perhaps with carried index bytes).
constexpr std::uint32_t kSlotBit = 1;
constexpr std::uint32_t kRetiredBit = 2;
// At most this many appended index bytes stay uncommitted.
constexpr std::size_t kCarryLimit = 4096;
constexpr std::size_t kRecordHead = 32;
constexpr std::size_t kRangeHead = 12;
constexpr std::uint64_t kBlock = 512;  // the unit a write torn at a cut leaves
// Ranges up to this long carry their new bytes; longer ones a hash per block.
constexpr std::uint32_t kInlineLimit = 512;
// A journal larger than this was not written by us.
constexpr std::uint64_t kLargestJournal = 16u << 20;
// Names tried for setting a journal aside.
constexpr int kAsideNames = 100;

std::uint64_t fnv(const std::uint8_t* p, std::size_t n, std::uint64_t h = 0xCBF29CE484222325u) {
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3u;
  return h;
}

void put_u64le(std::uint8_t* p, std::uint64_t v) {
  put_u32le(p, static_cast<std::uint32_t>(v));
  put_u32le(p + 4, static_cast<std::uint32_t>(v >> 32));
}
std::uint64_t get_u64le(const std::uint8_t* p) {
  return get_u32le(p) | (std::uint64_t{get_u32le(p + 4)} << 32);
}

platform::File& file_of(SquishData* sd, JournalEntry::Target t) {
  return t == JournalEntry::kDataFile ? sd->data_file : sd->index_file;
}

// The 512-byte blocks of the file that a range covers, as [from, to) pieces.
template <class Each>
void each_block(std::uint32_t offset, std::uint32_t length, Each each) {
  std::uint64_t at = offset;
  const std::uint64_t end = std::uint64_t{offset} + length;
  for (std::size_t i = 0; at < end; ++i) {
    const std::uint64_t next = std::min(end, (at / kBlock + 1) * kBlock);
    each(i, static_cast<std::size_t>(at - offset), static_cast<std::size_t>(next - at));
    at = next;
  }
}

enum class Parsed { kValid, kFinished, kCut, kForeign };
Parsed newest_record(const std::vector<std::uint8_t>& bytes, JournalReport* rep,
                     std::string* why);

// ---- the record as written ---------------------------------------------------

// One interval of held-back writes: where, the file's bytes now, the bytes
// it will hold.
struct Interval {
  JournalEntry::Target target;
  std::uint32_t offset;
  std::vector<std::uint8_t> old, fresh;
  std::size_t last = 0;  // the place in the change's order of its last write
};

// Folds the held-back writes into disjoint intervals per file, each with the
// file's bytes (old) and the bytes after every write of it (new). Parts past
// a file's end are appended instead: written now and named in the record.
// They come in the order of their last writes: the change made them in an
// order every part of which a reader can follow (a frame is whole before a
// link leads to it, the header comes last), which still holds should the
// disk stop taking writes half-way and the journal be lost with it.
bool fold_pending(AreaHandle* area, std::vector<Interval>* out) {
  SquishData* sd = sq(area);
  for (auto target : {JournalEntry::kDataFile, JournalEntry::kIndexFile}) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    for (const PendingWrite& w : sd->pending)
      if (w.target == target && !w.bytes.empty())
        spans.emplace_back(w.offset, std::uint64_t{w.offset} + w.bytes.size());
    std::sort(spans.begin(), spans.end());
    std::vector<std::pair<std::uint64_t, std::uint64_t>> merged;
    for (const auto& s : spans) {
      if (!merged.empty() && s.first < merged.back().second)
        merged.back().second = std::max(merged.back().second, s.second);
      else
        merged.push_back(s);
    }
    if (merged.empty()) continue;
    platform::File& file = file_of(sd, target);
    auto size = file.size();
    if (!size.ok()) return fail(MB_FILE_ERROR);
    for (auto [from, to] : merged) {
      Interval iv{target, static_cast<std::uint32_t>(from), {}, {}};
      const std::uint64_t inside = from >= *size ? 0 : std::min(to, *size) - from;
      iv.old.resize(inside);
      if (!iv.old.empty() && !read_whole(file, from, iv.old.data(), iv.old.size()))
        return fail(MB_FILE_ERROR);
      // The held-back writes cover the whole interval: laid over the old
      // bytes in the order made, they give the new ones.
      iv.fresh = iv.old;
      iv.fresh.resize(to - from);
      for (std::size_t i = 0; i < sd->pending.size(); ++i) {
        const PendingWrite& w = sd->pending[i];
        if (w.target != target || w.bytes.empty() || w.offset >= to ||
            w.offset + w.bytes.size() <= from)
          continue;
        const std::uint64_t a = std::max<std::uint64_t>(from, w.offset);
        const std::uint64_t b = std::min<std::uint64_t>(to, w.offset + w.bytes.size());
        std::memcpy(iv.fresh.data() + (a - from), w.bytes.data() + (a - w.offset), b - a);
        iv.last = i;
      }
      if (inside < iv.fresh.size()) {
        if (!write_whole(file, from + inside, iv.fresh.data() + inside, iv.fresh.size() - inside))
          return fail(MB_WRITE_FAILED);
        sd->appended.push_back({target, static_cast<std::uint32_t>(from + inside),
                                static_cast<std::uint32_t>(iv.fresh.size() - inside)});
        iv.fresh.resize(inside);
      }
      if (iv.old != iv.fresh) out->push_back(std::move(iv));
    }
  }
  std::stable_sort(out->begin(), out->end(),
                   [](const Interval& a, const Interval& b) { return a.last < b.last; });
  return true;
}

// The head of a record: its mark, sequence, ranges and the check over it
// and the body that follows it in `r`.
void seal_record(std::vector<std::uint8_t>& r, std::uint32_t sequence, std::uint32_t ranges,
                 std::uint16_t version = kRecordVersion, std::uint32_t flags = 0) {
  put_u32le(&r[0], kRecordMark);
  put_u16le(&r[4], version);
  put_u16le(&r[6], kRecordHead);
  put_u32le(&r[8], sequence);
  put_u32le(&r[12], ranges);
  put_u32le(&r[16], static_cast<std::uint32_t>(r.size() - kRecordHead));
  put_u32le(&r[20], flags);
  std::uint64_t check = fnv(r.data(), 24);
  check = fnv(r.data() + kRecordHead, r.size() - kRecordHead, check);
  put_u64le(&r[24], check);
}

bool encode_record(AreaHandle* area, const std::vector<Interval>& ivs,
                   std::vector<std::uint8_t>* out) {
  SquishData* sd = sq(area);
  std::vector<std::uint8_t>& r = *out;
  r.assign(kRecordHead, 0);
  std::uint32_t ranges = 0;
  auto head = [&r](std::uint8_t kind, JournalEntry::Target t, std::uint32_t off,
                   std::uint32_t len) {
    const std::size_t at = r.size();
    r.resize(at + kRangeHead);
    r[at] = kind;
    r[at + 1] = t == JournalEntry::kDataFile ? 0 : 1;
    put_u32le(&r[at + 4], off);
    put_u32le(&r[at + 8], len);
  };
  for (const Interval& iv : ivs) {
    const auto len = static_cast<std::uint32_t>(iv.old.size());
    const bool inline_new = len <= kInlineLimit;
    head(inline_new ? JournalRange::kInPlace : JournalRange::kInPlaceHashed, iv.target, iv.offset,
         len);
    r.insert(r.end(), iv.old.begin(), iv.old.end());
    if (inline_new) {
      r.insert(r.end(), iv.fresh.begin(), iv.fresh.end());
    } else {
      each_block(iv.offset, len, [&](std::size_t, std::size_t at, std::size_t n) {
        const std::size_t p = r.size();
        r.resize(p + 8);
        put_u64le(&r[p], fnv(iv.fresh.data() + at, n));
      });
    }
    ++ranges;
  }
  // Appended ranges, merged where they touch, hashed as the files hold them.
  std::vector<AppendedRange> app = sd->appended;
  std::sort(app.begin(), app.end(), [](const AppendedRange& a, const AppendedRange& b) {
    return a.target != b.target ? a.target < b.target : a.offset < b.offset;
  });
  std::vector<AppendedRange> merged;
  for (const AppendedRange& a : app) {
    if (a.length == 0) continue;
    if (!merged.empty() && merged.back().target == a.target &&
        a.offset <= std::uint64_t{merged.back().offset} + merged.back().length) {
      const std::uint64_t end = std::max<std::uint64_t>(
          std::uint64_t{merged.back().offset} + merged.back().length,
          std::uint64_t{a.offset} + a.length);
      merged.back().length = static_cast<std::uint32_t>(end - merged.back().offset);
    } else {
      merged.push_back(a);
    }
  }
  std::vector<std::uint8_t> bytes;
  for (const AppendedRange& a : merged) {
    bytes.resize(a.length);
    if (!read_whole(file_of(sd, a.target), a.offset, bytes.data(), a.length))
      return fail(MB_FILE_ERROR);
    head(JournalRange::kAppended, a.target, a.offset, a.length);
    const std::size_t p = r.size();
    r.resize(p + 8);
    put_u64le(&r[p], fnv(bytes.data(), bytes.size()));
    ++ranges;
  }
  seal_record(r, 0, ranges);  // its sequence is set when the journal is open
  return true;
}

void tell(bool warning, const std::string& text) {
  if (auto notice = change_notice()) notice(warning, text);
}

// Whether a journal found beside the base may be ours: made by this user
// or by a program of the base's owner. Unknown owners (hosts without them)
// pass.
bool owned_as_ours(const platform::FileFacts& journal, platform::File& data) {
  if (!journal.owner.known) return true;
  static const platform::Owner us = platform::running_user();  // no program of ours changes it
  if (journal.owner.user == us.user) return true;
  auto base = data.facts();
  return base.ok() && base->owner.known && journal.owner.user == base->owner.user;
}

// The journal, open for the record. Made at the first change of a base
// (given the base's owner when a root post makes it; its name then made
// durable), as it stands afterwards: a file of ours, never through a link,
// with one name. Null and true when the directory refuses new files for
// lack of permission: the change goes on without one.
bool open_journal(AreaHandle* area, platform::File* out, bool* have) {
  SquishData* sd = sq(area);
  const std::string name = journal_name(sd->base_path);
  *have = false;
  auto f = platform::File::open(name, platform::OpenMode::kReadWriteOwn);
  if (f.ok()) {
    auto facts = f->facts();
    if (!facts.ok() || !owned_as_ours(*facts, sd->data_file)) return fail(MB_WRITE_FAILED);
    *out = std::move(*f);
    *have = true;
    return true;
  }
  if (f.status().sys != ENOENT) return fail(MB_WRITE_FAILED);
  // Exclusive: a journal that appeared meanwhile is not ours to take over.
  auto made = platform::File::open(name, platform::OpenMode::kCreateExclusive);
  if (!made.ok()) {
    if (made.status().sys == EACCES || made.status().sys == EPERM) {
      const std::string dir = platform::directory_of(name);
      tell(true, "the post is not protected against a kill: no change journal can be made in " +
                     (dir.empty() ? std::string(".") : dir));
      return true;
    }
    return fail(MB_WRITE_FAILED);
  }
  if (auto facts = sd->data_file.facts(); facts.ok()) (void)made->take_owner(facts->owner);
  // The one commit of its name: every record after it is found by it, so it
  // must survive a power cut before the first writes a record covers.
  if (!platform::sync_directory(platform::directory_part(made->host_path())).ok()) {
    const std::string path = made->host_path();
    (void)made->close();
    (void)platform::remove_file(path);
    return fail(MB_WRITE_FAILED);
  }
  *out = std::move(*made);
  *have = true;
  return true;
}

// Adds to a record the index bytes [from, from + size) that it carries.
void add_carried(std::vector<std::uint8_t>& r, std::uint32_t from,
                 const std::vector<std::uint8_t>& bytes) {
  const std::size_t at = r.size();
  r.resize(at + kRangeHead);
  r[at] = JournalRange::kCarried;
  r[at + 1] = 1;
  put_u32le(&r[at + 4], from);
  put_u32le(&r[at + 8], static_cast<std::uint32_t>(bytes.size()));
  r.insert(r.end(), bytes.begin(), bytes.end());
}

// Marks a slotted journal's change finished: a new record in the other
// place, carrying what is still uncommitted. Not committed: a cut that
// tears or loses it leaves the change record whole, judged complete.
void retire(AreaHandle* area) {
  SquishData* sd = sq(area);
  std::vector<std::uint8_t> r(kRecordHead, 0);
  if (!sd->carry.empty()) add_carried(r, sd->carry_from, sd->carry);
  const std::uint32_t slot = sd->journal_change_slot == 0 ? 1 : 0;
  seal_record(r, ++sd->journal_sequence, sd->carry.empty() ? 0 : 1, kSlotVersion,
              kRetiredBit | slot);
  (void)write_whole(sd->journal_file, slot * kSlotOffset, r.data(), r.size());
}

// Marks an old journal's record finished: a record with no ranges under the
// same sequence. Not committed: a pending record that a power cut brings
// back instead is judged complete (or put back to the same bytes) and
// marked again, and the next record's commit carries this write anyway.
void mark_finished(platform::File& journal, std::uint32_t sequence) {
  std::vector<std::uint8_t> head(kRecordHead, 0);
  seal_record(head, sequence, 0);
  (void)write_whole(journal, 0, head.data(), head.size());
}

bool write_intervals(AreaHandle* area, const std::vector<Interval>& ivs, bool fresh) {
  SquishData* sd = sq(area);
  bool ok = true;
  for (const Interval& iv : ivs) {
    const auto& bytes = fresh ? iv.fresh : iv.old;
    ok = write_whole(file_of(sd, iv.target), iv.offset, bytes.data(), bytes.size()) && ok;
    if (!ok && fresh) return false;
  }
  return ok;
}

}  // namespace

std::string journal_name(const char* base_path) {
  return std::string(base_path) + ".sqj";
}

bool journal_in_place(const char* base_path) {
  const std::string name = journal_name(base_path);
  const platform::FileFacts entry = platform::entry_facts(name);
  if (!entry.exists && !entry.link) return false;
  auto f = platform::File::open(name, platform::OpenMode::kReadOwn);
  if (!f.ok()) return true;
  std::vector<std::uint8_t> head(kRecordHead, 0);
  auto got = f->read_at(0, head.data(), head.size());
  if (!got.ok()) return true;
  if (*got == 0) return false;
  if (*got >= 6 && get_u32le(&head[0]) == kRecordMark && get_u16le(&head[4]) == kSlotVersion) {
    // The newest valid record names no change: a finished mark, perhaps
    // carrying index bytes (no change of the base's meaning).
    auto size = f->size();
    if (!size.ok() || *size > kLargestJournal) return true;
    try {
      std::vector<std::uint8_t> bytes(*size);
      if (!read_whole(*f, 0, bytes.data(), bytes.size())) return true;
      JournalReport rep;
      std::string why;
      const Parsed p = newest_record(bytes, &rep, &why);
      return !(p == Parsed::kFinished || (p == Parsed::kValid && rep.ranges.empty()));
    } catch (const std::bad_alloc&) {
      return true;
    }
  }
  std::vector<std::uint8_t> finished = head;
  seal_record(finished, get_u32le(&head[8]), 0);
  return *got != kRecordHead || finished != head;
}

void discard_change(AreaHandle* area) {
  SquishData* sd = sq(area);
  sd->deferring = false;
  sd->pending.clear();
  sd->appended.clear();
}

namespace {

// The index bytes this change may leave uncommitted, carried by its record:
// those carried so far (still exactly in the file) and the records it
// appends at the file's end, within the cap. False when the index must be
// committed instead: a locked session, an index write in place, anything
// else in the file. An appended range may not lie where carried bytes do.
bool carry_of(AreaHandle* area, const std::vector<Interval>& ivs,
              const std::vector<AppendedRange>& appended, std::uint32_t* from,
              std::vector<std::uint8_t>* carry) {
  SquishData* sd = sq(area);
  if (area->locked) return false;
  for (const Interval& iv : ivs)
    if (iv.target == JournalEntry::kIndexFile) return false;
  std::vector<AppendedRange> app;
  for (const AppendedRange& a : appended)
    if (a.target == JournalEntry::kIndexFile && a.length != 0) app.push_back(a);
  std::sort(app.begin(), app.end(),
            [](const AppendedRange& a, const AppendedRange& b) { return a.offset < b.offset; });
  *carry = sd->carry;
  *from = carry->empty() ? static_cast<std::uint32_t>(std::min<std::uint64_t>(
                               sd->index_size_at_start, ALL_ONES))
                         : sd->carry_from;
  std::uint64_t end = std::uint64_t{*from} + carry->size();
  if (end != sd->index_size_at_start) return false;
  if (!carry->empty()) {
    std::vector<std::uint8_t> now(carry->size());
    if (!read_whole(sd->index_file, *from, now.data(), now.size()) || now != *carry) return false;
  }
  for (const AppendedRange& a : app) {
    if (a.offset != end) return false;
    end = std::uint64_t{a.offset} + a.length;
  }
  auto size = sd->index_file.size();
  if (!size.ok() || *size != end || end - *from > kCarryLimit) return false;
  carry->resize(static_cast<std::size_t>(end - *from));
  const std::size_t old = sd->carry.size();
  return carry->size() == old ||
         read_whole(sd->index_file, *from + old, carry->data() + old, carry->size() - old);
}

void scan_journal(platform::File& journal, std::uint32_t* sequence, int* change_slot);

}  // namespace

bool commit_carried(AreaHandle* area) {
  SquishData* sd = sq(area);
  if (sd->carry.empty()) return true;
  if (!sd->index_file.sync_data().ok()) return fail(MB_WRITE_FAILED);
  sd->carry.clear();
  return true;
}

bool close_carried(AreaHandle* area) {
  SquishData* sd = sq(area);
  if (sd->carry.empty()) return true;
  RegionLock lock(area);
  if (!lock.ok()) return commit_carried(area);
  // Judged first, so that our own mark is known as ours; then committed,
  // and marked again without them, so that the next program need not
  // commit them once more.
  const bool judged = recover_journal(area);
  if (!commit_carried(area)) return false;
  if (judged && sd->journal_file.is_open() && sd->journal_change_slot >= 0) retire(area);
  return true;
}

bool finish_change(AreaHandle* area) {
  SquishData* sd = sq(area);
  std::vector<Interval> ivs;
  std::vector<std::uint8_t> record;
  std::vector<AppendedRange> appended;
  bool ok = true;
  try {
    ok = fold_pending(area, &ivs) && (ivs.empty() || encode_record(area, ivs, &record));
    appended = sd->appended;
  } catch (const std::bad_alloc&) {
    ok = fail(MB_NO_MEMORY);
  }
  discard_change(area);
  if (!ok) return false;
  if (ivs.empty()) return true;  // appended bytes alone change nothing a reader sees

  // Judged and kept open when the lock was taken; opened (or made) here
  // when there was none to judge.
  platform::File& journal = sd->journal_file;
  bool have = journal.is_open();
  if (!have) {
    if (!open_journal(area, &journal, &have)) return false;
    if (have) scan_journal(journal, &sd->journal_sequence, &sd->journal_change_slot);
  }
  std::uint32_t carry_from = 0;
  std::vector<std::uint8_t> carry;
  bool carrying = false;
  try {
    carrying = have && carry_of(area, ivs, appended, &carry_from, &carry) &&
               record.size() + kRangeHead + carry.size() <= kSlotOffset;
  } catch (const std::bad_alloc&) {
    carrying = false;
  }
  // What was carried is committed before a record that no longer carries it.
  if (!carrying && !commit_carried(area)) return false;
  if (have) {
    const std::uint32_t slot = sd->journal_change_slot == 0 ? 1 : 0;
    const std::uint32_t sequence = ++sd->journal_sequence;
    std::uint32_t ranges = get_u32le(&record[12]);
    if (carrying) {
      add_carried(record, carry_from, carry);
      ++ranges;
    }
    seal_record(record, sequence, ranges, kSlotVersion, slot);
    // The record must be on disk before the first write it covers, and in
    // the place that leaves the last change record whole should it tear.
    // The journal's name is durable already, and a data commit carries a
    // size that grew.
    if (!write_whole(journal, slot * kSlotOffset, record.data(), record.size()) ||
        !journal.sync_data().ok()) {
      retire(area);  // in place of the record cut short: the last change stays finished
      return fail(MB_WRITE_FAILED);
    }
    sd->journal_change_slot = static_cast<int>(slot);
    if (carrying) {
      sd->carry_from = carry_from;
      sd->carry = std::move(carry);
    }
  }
  if (!write_intervals(area, ivs, true)) {
    KeepError keep;
    const bool restored = write_intervals(area, ivs, false) && sd->data_file.sync_data().ok() &&
                          sd->index_file.sync_data().ok();
    // Put back: the record is finished. Not put back: it stays for the next program.
    if (restored) sd->carry.clear();
    if (have && restored) retire(area);
    return fail(MB_WRITE_FAILED);
  }
  // The change is complete on disk only with both files (the index but for
  // what the record carries); until then the record is what puts it back.
  // Their names are durable: data commits do.
  if (!sd->data_file.sync_data().ok() || (!carrying && !sd->index_file.sync_data().ok()))
    return fail(MB_WRITE_FAILED);
  if (have) retire(area);
  return true;
}

// ---- reading and judging a journal ------------------------------------------

namespace {

// A record cut short or torn (by a kill or a power cut before its commit)
// fails its check: no write it covers was made, so it names no change.
// A file that is no journal of ours at all is foreign.
Parsed parse_record(const std::vector<std::uint8_t>& f, std::vector<JournalRange>* out,
                    std::string* why, std::uint32_t* flags = nullptr) {
  std::uint8_t mark[4];
  put_u32le(mark, kRecordMark);
  if (!f.empty() && std::memcmp(f.data(), mark, std::min<std::size_t>(4, f.size())) != 0) {
    *why = "it is no change record of this program's";
    return Parsed::kForeign;
  }
  if (f.size() < kRecordHead) return Parsed::kCut;
  const std::uint32_t body = get_u32le(&f[16]);
  const std::uint16_t version = get_u16le(&f[4]);
  if ((version != kRecordVersion && version != kSlotVersion) || get_u16le(&f[6]) != kRecordHead) {
    *why = "its record is of another version";
    return Parsed::kForeign;
  }
  if (f.size() < kRecordHead + std::uint64_t{body}) return Parsed::kCut;
  std::uint64_t check = fnv(f.data(), 24);
  check = fnv(f.data() + kRecordHead, body, check);
  if (check != get_u64le(&f[24])) return Parsed::kCut;
  if (flags != nullptr) *flags = version == kSlotVersion ? get_u32le(&f[20]) : 0;
  const std::uint32_t count = get_u32le(&f[12]);
  if (count == 0 && body == 0) return Parsed::kFinished;
  std::size_t at = kRecordHead;
  const std::size_t end = kRecordHead + std::size_t{body};
  for (std::uint32_t i = 0; i < count; ++i) {
    if (end - at < kRangeHead) break;
    JournalRange r;
    r.kind = static_cast<JournalRange::Kind>(f[at]);
    r.target = f[at + 1] == 0 ? JournalEntry::kDataFile : JournalEntry::kIndexFile;
    r.offset = get_u32le(&f[at + 4]);
    r.length = get_u32le(&f[at + 8]);
    at += kRangeHead;
    std::uint64_t need = 0;
    const std::uint8_t most = version == kSlotVersion ? JournalRange::kCarried : JournalRange::kAppended;
    if (f[at - kRangeHead] > most || f[at - kRangeHead + 1] > 1) break;
    if (r.kind == JournalRange::kCarried && r.target != JournalEntry::kIndexFile) break;
    // Each block's hash follows the old bytes: the count is had without a walk.
    const std::uint64_t first = r.offset / kBlock;
    const std::uint64_t blocks =
        r.length == 0 ? 0 : (std::uint64_t{r.offset} + r.length - 1) / kBlock - first + 1;
    if (r.kind == JournalRange::kInPlace) need = 2 * std::uint64_t{r.length};
    if (r.kind == JournalRange::kInPlaceHashed) need = r.length + 8 * blocks;
    if (r.kind == JournalRange::kAppended) need = 8;
    if (r.kind == JournalRange::kCarried) need = r.length;
    if (end - at < need) break;
    if (r.kind == JournalRange::kAppended) {
      r.hash = get_u64le(&f[at]);
    } else if (r.kind == JournalRange::kCarried) {
      r.fresh.assign(f.begin() + at, f.begin() + at + r.length);
    } else {
      r.old.assign(f.begin() + at, f.begin() + at + r.length);
      if (r.kind == JournalRange::kInPlace) {
        r.fresh.assign(f.begin() + at + r.length, f.begin() + at + 2 * r.length);
      } else {
        for (std::size_t b = 0; b < blocks; ++b)
          r.hashes.push_back(get_u64le(&f[at + r.length + 8 * b]));
      }
    }
    at += need;
    out->push_back(std::move(r));
  }
  if (out->size() != count || at != end) {
    *why = "its record does not hold what its head says";
    return Parsed::kForeign;
  }
  return Parsed::kValid;
}

enum class Holds { kOld, kNew, kTorn, kOther };

// What an in-place range holds now: its old bytes, its new ones, the new
// ones up to a block boundary and the old after it, or something else.
Holds holds(const JournalRange& r, const std::vector<std::uint8_t>& now) {
  bool new_only = false, old_only = false, other = false;
  each_block(r.offset, r.length, [&](std::size_t i, std::size_t at, std::size_t n) {
    const bool is_old = std::memcmp(now.data() + at, r.old.data() + at, n) == 0;
    const bool is_new = r.kind == JournalRange::kInPlace
                            ? std::memcmp(now.data() + at, r.fresh.data() + at, n) == 0
                            : fnv(now.data() + at, n) == r.hashes[i];
    if (!is_old && !is_new) {
      other = true;
    } else if (is_new && !is_old) {
      other = other || old_only;  // a torn write leaves new bytes before old, never after
      new_only = true;
    } else if (is_old && !is_new) {
      old_only = true;
    }
  });
  if (other) return Holds::kOther;
  if (!old_only) return Holds::kNew;
  return new_only ? Holds::kTorn : Holds::kOld;
}

std::string owner_text(const platform::FileFacts& f) {
  return f.owner.known ? "owned by user " + std::to_string(f.owner.user) : "";
}

}  // namespace

namespace {

// One place of a slotted journal.
struct Slot {
  Parsed parsed = Parsed::kCut;
  std::vector<JournalRange> ranges;
  std::uint32_t sequence = 0, flags = 0;
  // The sequence a record begun here bears, though torn or cut after its head.
  std::uint32_t begun = 0;
  bool valid() const { return parsed == Parsed::kValid || parsed == Parsed::kFinished; }
};

Slot read_slot(const std::vector<std::uint8_t>& bytes, std::uint32_t n, std::string* why) {
  Slot s;
  const std::uint64_t at = n * kSlotOffset;
  if (bytes.size() < at + kRecordHead) return s;
  std::vector<std::uint8_t> f(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
  std::string w;
  s.parsed = parse_record(f, &s.ranges, &w, &s.flags);
  // What lies in the second place may be the tail of a longer record in the first.
  if (s.parsed == Parsed::kForeign && n == 0) *why = w;
  if (s.parsed == Parsed::kForeign && n != 0) s.parsed = Parsed::kCut;
  if (s.valid() && (get_u16le(&f[4]) != kSlotVersion || (s.flags & kSlotBit) != n))
    s.parsed = Parsed::kCut;
  if (s.valid()) s.sequence = get_u32le(&f[8]);
  if (get_u32le(&f[0]) == kRecordMark && get_u16le(&f[4]) == kSlotVersion &&
      (get_u32le(&f[20]) & kSlotBit) == n)
    s.begun = get_u32le(&f[8]);
  return s;
}

// The newest valid record of a slotted journal, into `rep`: its ranges,
// those it carries apart, its sequence and the place of the newest change.
Parsed newest_record(const std::vector<std::uint8_t>& bytes, JournalReport* rep,
                     std::string* why) {
  Slot slots[2] = {read_slot(bytes, 0, why), read_slot(bytes, 1, why)};
  if (slots[0].parsed == Parsed::kForeign) return Parsed::kForeign;
  int newest = -1, change = -1;
  for (int n = 0; n < 2; ++n) {
    const Slot& s = slots[n];
    if (!s.valid()) continue;
    if (newest < 0 || s.sequence > slots[newest].sequence) newest = n;
    if ((s.flags & kRetiredBit) == 0 && (change < 0 || s.sequence > slots[change].sequence))
      change = n;
  }
  rep->change_slot = change;
  if (newest < 0) return Parsed::kCut;
  Slot& s = slots[newest];
  rep->sequence = s.sequence;
  for (JournalRange& r : s.ranges)
    (r.kind == JournalRange::kCarried ? rep->carried : rep->ranges).push_back(std::move(r));
  // A record begun after a change record is written only once that change
  // is finished: whatever cut the later one short, the change stands.
  const Slot& other = slots[1 - newest];
  const bool finished =
      (s.flags & kRetiredBit) != 0 || (!other.valid() && other.begun > s.sequence);
  if (finished && (s.flags & kRetiredBit) == 0) rep->ranges.clear();
  if (finished) {
    if (!rep->ranges.empty()) {
      *why = "its record does not hold what its head says";
      return Parsed::kForeign;
    }
    return rep->carried.empty() ? Parsed::kFinished : Parsed::kValid;
  }
  return Parsed::kValid;
}

void scan_journal(platform::File& journal, std::uint32_t* sequence, int* change_slot) {
  *sequence = 0;
  *change_slot = -1;
  auto size = journal.size();
  if (!size.ok() || *size > kLargestJournal) return;
  try {
    std::vector<std::uint8_t> bytes(*size);
    if (bytes.empty() || !read_whole(journal, 0, bytes.data(), bytes.size())) return;
    if (bytes.size() >= 12 && get_u32le(&bytes[0]) == kRecordMark) *sequence = get_u32le(&bytes[8]);
    if (bytes.size() < 6 || get_u16le(&bytes[4]) != kSlotVersion) return;
    JournalReport rep;
    std::string why;
    (void)newest_record(bytes, &rep, &why);
    *sequence = std::max(*sequence, rep.sequence);
    *change_slot = rep.change_slot;
  } catch (const std::bad_alloc&) {
  }
}

// Empty when every byte of every carried range holds its byte or none
// (zero, or past the end: a cut lost the write, or the later of two
// appends); else the bytes that do not.
std::string carried_absent_or_ours(platform::File& index, std::uint64_t size,
                                   const std::vector<JournalRange>& carried) {
  std::vector<std::uint8_t> now;
  for (const JournalRange& c : carried) {
    now.assign(c.length, 0);
    const std::uint64_t have =
        std::min<std::uint64_t>(c.length, size > c.offset ? size - c.offset : 0);
    bool ours = have == 0 || read_whole(index, c.offset, now.data(), have);
    for (std::size_t i = 0; ours && i < now.size(); ++i)
      ours = now[i] == 0 || now[i] == c.fresh[i];
    if (!ours)
      return std::to_string(c.offset) + " to " + std::to_string(std::uint64_t{c.offset} + c.length);
  }
  return {};
}

// The journal opened for judging: for writing too when `writable`, so that
// the change that follows writes its record through the same open; read
// only where this user may read it but not write it, which the change then
// finds for itself.
platform::Result<platform::File> open_to_judge(const std::string& name, bool* writable) {
  if (*writable) {
    auto f = platform::File::open(name, platform::OpenMode::kReadWriteOwn);
    const int sys = f.ok() ? 0 : f.status().sys;
    if (sys != EACCES && sys != EPERM && sys != EROFS) return f;
    *writable = false;
  }
  return platform::File::open(name, platform::OpenMode::kReadOwn);
}

// Judges the journal; when `keep` is given and the journal was opened for
// writing, leaves it open there with the sequence of its last record.
JournalReport judge(const char* base_path, platform::File& data, platform::File& index,
                    platform::File* keep, std::uint32_t* sequence) {
  JournalReport rep;
  const std::string name = journal_name(base_path);
  const platform::FileFacts entry = platform::entry_facts(name);
  if (!entry.exists && !entry.link) return rep;
  // The path as found: the open's own where it got that far.
  auto name_it = [&rep, &name] {
    if (rep.path.empty()) rep.path = platform::resolve_path(name);
  };
  auto refuse = [&rep, &name_it](const platform::FileFacts& f, const char* what) {
    name_it();
    rep.verdict = JournalVerdict::kNotAFile;
    rep.why = what;
    if (!owner_text(f).empty()) rep.why += ", " + owner_text(f);
    return rep;
  };
  auto foreign = [&rep, &name_it](std::string why) {
    name_it();
    rep.verdict = JournalVerdict::kForeign;
    rep.why = std::move(why);
    rep.ranges.clear();
    return rep;
  };
  if (entry.link) return refuse(entry, "a symbolic link");
  if (!entry.regular) return refuse(entry, "not a regular file");
  // Opened as a file of ours: never through a link, one name, regular.
  bool writable = keep != nullptr;
  auto f = open_to_judge(name, &writable);
  if (!f.ok()) {
    const int sys = f.status().sys;
    if (sys == ENOENT) return rep;
    const platform::FileFacts now = platform::entry_facts(name);
    if (sys == ELOOP || now.link) return refuse(now, "a symbolic link");
    if (!now.regular) return refuse(now, "not a regular file");
    if (sys == EMLINK) return foreign("it has more than one name");
    return foreign("this user cannot read it");
  }
  rep.path = f->host_path();
  auto facts = f->facts();
  if (!facts.ok()) return foreign("it cannot be examined");
  if (facts->links > 1) return foreign("it has more than one name");
  // Ours: made by this user, or by a program of the base's owner.
  if (!owned_as_ours(*facts, data))
    return foreign("it is " + owner_text(*facts) + ", neither this user nor the base's owner");
  if (facts->size > kLargestJournal) return foreign("it is larger than any record of a change");
  std::vector<std::uint8_t> bytes;
  // A journal of ours that names no foreign change.
  auto kept = [&]() {
    if (writable) {
      *sequence = rep.sequence;
      *keep = std::move(*f);
    }
    return rep;
  };
  try {
    bytes.resize(facts->size);
    if (!bytes.empty() && !read_whole(*f, 0, bytes.data(), bytes.size()))
      return foreign("it cannot be read");
    rep.sequence =
        bytes.size() >= 12 && get_u32le(&bytes[0]) == kRecordMark ? get_u32le(&bytes[8]) : 0;
    std::string why;
    Parsed parsed;
    if (bytes.size() >= 6 && get_u16le(&bytes[4]) == kSlotVersion) {
      parsed = newest_record(bytes, &rep, &why);
    } else {
      parsed = parse_record(bytes, &rep.ranges, &why);
    }
    switch (parsed) {
      case Parsed::kFinished:
        rep.ranges.clear();
        return kept();  // no change pending
      case Parsed::kCut:
        rep.verdict = JournalVerdict::kUnwritten;
        rep.ranges.clear();
        return kept();
      case Parsed::kForeign:
        return foreign(why);
      case Parsed::kValid:
        break;
    }
    auto data_size = data.size();
    auto index_size = index.size();
    if (!data_size.ok() || !index_size.ok()) return foreign("the base's files cannot be measured");
    if (std::string at = carried_absent_or_ours(index, *index_size, rep.carried); !at.empty())
      return foreign("the base has changed since (bytes " + at + " of its index file)");
    if (rep.ranges.empty()) return kept();  // a finished mark that carries index bytes
    std::uint64_t index_reach = *index_size;
    for (const JournalRange& c : rep.carried)
      index_reach = std::max<std::uint64_t>(index_reach, std::uint64_t{c.offset} + c.length);
    // The index as the change left it: carried bytes a cut lost count as there.
    auto read_view = [&](platform::File& file, const JournalRange& r, std::uint8_t* out) {
      if (r.target == JournalEntry::kDataFile || rep.carried.empty())
        return read_whole(file, r.offset, out, r.length);
      const std::uint64_t have =
          std::min<std::uint64_t>(r.length, *index_size > r.offset ? *index_size - r.offset : 0);
      std::memset(out, 0, r.length);
      if (have != 0 && !read_whole(file, r.offset, out, have)) return false;
      for (const JournalRange& c : rep.carried) {
        const std::uint64_t a = std::max(c.offset, r.offset);
        const std::uint64_t b = std::min<std::uint64_t>(std::uint64_t{c.offset} + c.length,
                                                        std::uint64_t{r.offset} + r.length);
        if (a < b) std::memcpy(out + (a - r.offset), c.fresh.data() + (a - c.offset), b - a);
      }
      return true;
    };
    bool complete = true;
    int torn = 0;
    std::vector<std::uint8_t> now;
    for (const JournalRange& r : rep.ranges) {
      platform::File& file = r.target == JournalEntry::kDataFile ? data : index;
      const std::uint64_t size = r.target == JournalEntry::kDataFile ? *data_size : index_reach;
      const bool inside = std::uint64_t{r.offset} + r.length <= size;
      if (r.kind == JournalRange::kAppended) {
        // Only ever compared, never written: outside the file it is not there.
        if (!complete || !inside) {
          complete = false;
          continue;
        }
        now.resize(r.length);
        complete = read_view(file, r, now.data()) && fnv(now.data(), now.size()) == r.hash;
        continue;
      }
      if (!inside)
        return foreign("it names bytes " + std::to_string(r.offset) + " to " +
                       std::to_string(std::uint64_t{r.offset} + r.length) +
                       " outside the base's " +
                       (r.target == JournalEntry::kDataFile ? "data" : "index") + " file");
      now.resize(r.length);
      if (!read_view(file, r, now.data())) return foreign("the base cannot be read");
      switch (holds(r, now)) {
        case Holds::kNew:
          break;
        case Holds::kOld:
          complete = false;
          break;
        case Holds::kTorn:
          complete = false;
          ++torn;
          break;
        case Holds::kOther:
          return foreign("the base has changed since (bytes " + std::to_string(r.offset) +
                         " to " + std::to_string(std::uint64_t{r.offset} + r.length) + " of its " +
                         (r.target == JournalEntry::kDataFile ? "data" : "index") + " file)");
      }
    }
    if (torn > 1) return foreign("the base has changed since (more than one write torn)");
    rep.verdict = complete ? JournalVerdict::kComplete : JournalVerdict::kOurs;
    return kept();
  } catch (const std::bad_alloc&) {
    return foreign("there is no memory to read it");
  }
}

}  // namespace

JournalReport judge_journal(const char* base_path, platform::File& data, platform::File& index) {
  return judge(base_path, data, index, nullptr, nullptr);
}

namespace {

// Moves the journal to the first free "NAME.<n>.aside"; the name it got, or
// empty when none could be had.
std::string set_aside(const std::string& path) {
  for (int n = 1; n <= kAsideNames; ++n) {
    const std::string aside = path + "." + std::to_string(n) + ".aside";
    const platform::Status s = platform::rename_exclusive(path, aside);
    if (s.ok()) return aside;
    if (s.sys != EEXIST) break;
  }
  return {};
}

}  // namespace

bool recover_journal(AreaHandle* area) {
  SquishData* sd = sq(area);
  if (sd->read_only || sd->deferring) return true;
  (void)sd->journal_file.close();  // judged afresh: the lock may be new
  const std::uint32_t our_sequence = sd->journal_sequence;
  JournalReport rep =
      judge(sd->base_path, sd->data_file, sd->index_file, &sd->journal_file, &sd->journal_sequence);
  sd->journal_change_slot = rep.change_slot;
  // Our own last mark, carrying what we carry: it goes on carrying it.
  // Anything else carried is made again and committed before any record
  // goes over the one that names it.
  const bool still_ours = rep.verdict == JournalVerdict::kNone && rep.sequence == our_sequence &&
                          rep.carried.size() == 1 && !sd->carry.empty() &&
                          rep.carried[0].offset == sd->carry_from &&
                          rep.carried[0].fresh == sd->carry;
  if (!still_ours) sd->carry.clear();
  if (!still_ours && !rep.carried.empty() && rep.verdict != JournalVerdict::kForeign) {
    for (const JournalRange& c : rep.carried)
      if (!write_whole(sd->index_file, c.offset, c.fresh.data(), c.fresh.size()))
        return fail(MB_WRITE_FAILED);
    if (!sd->index_file.sync_data().ok()) return fail(MB_WRITE_FAILED);
  }
  switch (rep.verdict) {
    case JournalVerdict::kNone:
      return true;
    case JournalVerdict::kNotAFile:
      tell(false, "the change journal is " + rep.why + " - " + rep.path);
      return fail(MB_WRITE_FAILED);
    case JournalVerdict::kForeign: {
      const std::string aside = set_aside(rep.path);
      if (aside.empty()) {
        tell(false, "cannot set aside a change journal that does not match the base - " +
                        rep.path);
        return fail(MB_WRITE_FAILED);
      }
      tell(true, "a change journal that does not match the base (" + rep.why +
                     ") was set aside as " + aside + "; the base was left as it is");
      return true;
    }
    case JournalVerdict::kUnwritten:
      break;  // no write it covers was made: the next record goes over it
    case JournalVerdict::kComplete:
    case JournalVerdict::kOurs: {
      for (const JournalRange& r : rep.ranges) {
        if (rep.verdict == JournalVerdict::kComplete || r.kind == JournalRange::kAppended) continue;
        if (!write_whole(file_of(sd, r.target), r.offset, r.old.data(), r.old.size()))
          return fail(MB_WRITE_FAILED);
      }
      // Put back for good before the record says nothing is pending.
      if (rep.verdict == JournalVerdict::kOurs &&
          (!sd->data_file.sync_data().ok() || !sd->index_file.sync_data().ok()))
        return fail(MB_WRITE_FAILED);
      // Opened read only for judging: this user cannot mark it.
      if (!sd->journal_file.is_open()) return fail(MB_WRITE_FAILED);
      if (rep.change_slot < 0) {
        mark_finished(sd->journal_file, sd->journal_sequence);
      } else {
        // A complete change's own index bytes are committed only now.
        if (rep.verdict == JournalVerdict::kComplete && !sd->index_file.sync_data().ok())
          return fail(MB_WRITE_FAILED);
        retire(area);
      }
      break;
    }
  }
  // What memory holds of the header may come from the state just put back:
  // the header on disk is the truth.
  if (!read_whole(sd->data_file, 0, sd->snapshot, BASE_HEADER_SIZE)) return fail(MB_FILE_ERROR);
  BaseHeader header = decode_base_header(sd->snapshot);
  std::memcpy(header.base_name, sd->base_name, BASE_NAME_SIZE);  // still ours to set
  return load_header(area, header);
}

}  // namespace msgbase::squish

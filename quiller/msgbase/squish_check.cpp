// The consistency walk over a Squish base: header, message chain both ways,
// index against chain and counts, free chain, and the room between frames.
#include "quiller/msgbase/squish_check.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "quiller/msgbase/msgbase.h"
#include "quiller/msgbase/read_window.h"
#include "quiller/msgbase/squish_base.h"
#include "quiller/msgbase/squish_format.h"

namespace msgbase {

namespace {

// An index larger than this is not read into memory.
constexpr std::uint64_t kLargestIndex = 64u << 20;

std::string num(std::uint64_t v) {
  return std::to_string(v);
}

class Walker {
 public:
  explicit Walker(CheckReport& report) : r_(report) {}

  void run(const std::string& base_path) {
    auto data = platform::File::open(base_path + ".sqd", platform::OpenMode::kRead);
    auto index = platform::File::open(base_path + ".sqi", platform::OpenMode::kRead);
    if (!data.ok()) return problem("cannot open the data file: " + data.status().message());
    if (!index.ok()) return problem("cannot open the index file: " + index.status().message());
    data_ = std::move(*data);
    index_ = std::move(*index);
    // Writers keep the lock while the base is between two sound states; a
    // shared lock keeps them out for the walk and needs only read access.
    platform::LockWait wait = platform::standard_lock_wait();
    if (!data_.lock_shared(0, 1, wait).ok())
      return problem("another program kept the base locked; it was not checked");
    read_pending_journal(base_path);
    auto data_size = data_.size();
    auto index_size = index_.size();
    if (!data_size.ok() || !index_size.ok()) return problem("cannot measure the base's files");
    data_size_ = *data_size;
    raw_index_size_ = *index_size;
    index_size_ = std::max(*index_size, carried_end_);
    if (!read_header()) return;
    walk_messages();
    check_index();
    walk_free();
    check_room();
    if (intact_) r_.messages = chain_.size();
  }

 private:
  struct Span {
    std::uint64_t start, end;
  };

  void problem(const std::string& text) { r_.problems.push_back(text); }

  // A journal left by a writer that was stopped, judged as the next change
  // will judge it. One it will play back makes the walk look at the base as
  // it will then be.
  void read_pending_journal(const std::string& base_path) {
    squish::JournalReport j = squish::judge_journal(base_path.c_str(), data_, index_);
    switch (j.verdict) {
      case squish::JournalVerdict::kNone:
        break;
      case squish::JournalVerdict::kUnwritten:
        note("a program stopped before its change wrote anything left a journal (" + j.path +
             "); the next change to the base removes it");
        break;
      case squish::JournalVerdict::kComplete:
        note("a program stopped after its change was complete left a journal (" + j.path +
             "); the next change to the base removes it");
        break;
      case squish::JournalVerdict::kOurs:
        journal_ = std::move(j.ranges);
        note("a program stopped in the middle of a change left a journal of " +
             num(journal_.size()) + " ranges (" + j.path +
             "); the next change to the base puts them back, and "
             "this check shows the base as it will then be");
        break;
      case squish::JournalVerdict::kForeign:
        problem("the journal " + j.path + " does not match the base (" + j.why +
                "); the next change to the base sets it aside and leaves the base as it is");
        break;
      case squish::JournalVerdict::kNotAFile:
        problem("the journal " + j.path + " is " + j.why + "; no post is taken until it is removed");
        break;
    }
    if (!j.carried.empty() && j.verdict != squish::JournalVerdict::kForeign) {
      // Index records a cut may have lost: the next change writes them again.
      for (squish::JournalRange& c : j.carried) {
        carried_end_ = std::max<std::uint64_t>(carried_end_, std::uint64_t{c.offset} + c.length);
        c.kind = squish::JournalRange::kInPlace;
        c.old = std::move(c.fresh);
        journal_.push_back(std::move(c));
      }
    }
    look_for_set_aside(base_path);
  }

  // Journals set aside by earlier changes stay until the sysop has looked.
  void look_for_set_aside(const std::string& base_path) {
    const std::string name = squish::journal_name(base_path.c_str());
    const std::string dir = platform::directory_of(name);
    for (const platform::DirEntry& e :
         platform::find_files(dir, platform::name_part(platform::resolve_path(name)) + ".*.aside"))
      problem("a journal that did not match the base was set aside as " + e.name +
              "; compare the base with it, then remove it");
    if (!platform::directory_takes_new_files(dir))
      note("no change journal can be made in " + (dir.empty() ? std::string(".") : dir) +
           "; posts there are not protected against a kill");
  }
  void note(const std::string& text) { r_.notes.push_back(text); }

  // The data file is read through one window that moves forward with the
  // walk: chains mostly run in file order, so most frames cost no call. The
  // shared lock, taken before the first read, keeps writers out until the
  // walker closes the file.
  bool read_data(std::uint64_t offset, void* buf, std::size_t n) {
    return window_.read_whole(data_, offset, buf, n);
  }

  // The index's bytes; past its end, where carried records lie, zeros.
  bool read_index_as_found(std::uint64_t offset, void* buf, std::size_t n) {
    if (offset + n <= raw_index_size_ || carried_end_ == 0) return read_whole(index_, offset, buf, n);
    std::memset(buf, 0, n);
    const std::uint64_t have = raw_index_size_ > offset ? raw_index_size_ - offset : 0;
    return have == 0 || read_whole(index_, offset, buf, static_cast<std::size_t>(have));
  }

  // What the bytes will be once the journal is put back.
  bool read_restored(platform::File& f, std::uint64_t offset, void* buf, std::size_t n) {
    if (&f == &data_ ? !read_data(offset, buf, n) : !read_index_as_found(offset, buf, n))
      return false;
    const auto target =
        &f == &data_ ? squish::JournalEntry::kDataFile : squish::JournalEntry::kIndexFile;
    for (const squish::JournalRange& r : journal_) {
      if (r.target != target || r.kind == squish::JournalRange::kAppended) continue;
      const std::uint64_t from = std::max<std::uint64_t>(offset, r.offset);
      const std::uint64_t to = std::min<std::uint64_t>(offset + n, std::uint64_t{r.offset} + r.length);
      if (from < to)
        std::memcpy(static_cast<std::uint8_t*>(buf) + (from - offset),
                    r.old.data() + (from - r.offset), to - from);
    }
    return true;
  }

  bool read_header() {
    if (data_size_ < BASE_HEADER_SIZE) {
      problem("the data file holds " + num(data_size_) + " bytes, less than its " +
              num(BASE_HEADER_SIZE) + "-byte header");
      return false;
    }
    std::uint8_t bytes[BASE_HEADER_SIZE];
    if (!read_restored(data_, 0, bytes, BASE_HEADER_SIZE)) {
      problem("cannot read the base header");
      return false;
    }
    h_ = decode_base_header(bytes);
    if (h_.header_length != BASE_HEADER_SIZE)
      problem("the base header gives its length as " + num(h_.header_length));
    if (h_.frame_header_size < FRAME_HEADER_SIZE) {
      problem("the base header gives frame headers " + num(h_.frame_header_size) + " bytes");
      return false;
    }
    if (h_.end_of_data < BASE_HEADER_SIZE) {
      problem("the end of data (" + num(h_.end_of_data) + ") lies inside the base header");
      return false;
    }
    // Writers make the file reach the end of data before the header says so.
    if (h_.end_of_data > data_size_)
      problem("the data file ends " + num(h_.end_of_data - data_size_) +
              " bytes before the end of data");
    if (data_size_ > h_.end_of_data)
      note(num(data_size_ - h_.end_of_data) + " bytes after the end of data belong to no frame");
    if (h_.highest_number != h_.message_count)
      problem("the highest number (" + num(h_.highest_number) + ") differs from the count (" +
              num(h_.message_count) + ")");
    if ((h_.first_frame == 0) != (h_.last_frame == 0))
      problem("the message chain runs from " + num(h_.first_frame) + " to " + num(h_.last_frame));
    if ((h_.first_free_frame == 0) != (h_.last_free_frame == 0))
      problem("the free chain runs from " + num(h_.first_free_frame) + " to " +
              num(h_.last_free_frame));
    return true;
  }

  // Reads a frame header that must lie inside the data; empty text when it does.
  std::string frame_at(std::uint32_t offset, FrameHeader* out) {
    const std::uint64_t room = std::uint64_t{offset} + h_.frame_header_size;
    if (offset < BASE_HEADER_SIZE) return "lies inside the base header";
    if (room > h_.end_of_data) return "lies past the end of data";
    std::uint8_t bytes[FRAME_HEADER_SIZE];
    if (!read_restored(data_, offset, bytes, FRAME_HEADER_SIZE)) return "cannot be read";
    *out = decode_frame_header(bytes);
    if (out->id != FRAME_ID) return "carries no frame id";
    if (room + out->frame_length > h_.end_of_data) return "runs past the end of data";
    return {};
  }

  std::string where(const char* chain, std::size_t n, std::uint32_t offset) {
    return std::string(chain) + " " + num(n) + " (frame at " + num(offset) + ")";
  }

  void walk_messages() {
    std::uint32_t prev = 0;
    seen_.reserve(std::min<std::uint64_t>(h_.message_count, data_size_ / FRAME_HEADER_SIZE));
    for (std::uint32_t off = h_.first_frame; off != 0;) {
      // Named only when there is something to say: most frames are sound.
      auto at = [this, n = chain_.size() + 1, off] { return where("message", n, off); };
      if (seen_.count(off) != 0) {
        problem("the message chain runs in a loop at " + at());
        intact_ = false;
        break;
      }
      FrameHeader f;
      if (std::string why = frame_at(off, &f); !why.empty()) {
        problem(at() + " " + why);
        intact_ = false;
        break;
      }
      if (f.frame_type != FRAME_MESSAGE) {
        problem(at() + " is not a message frame (type " + num(f.frame_type) + ")");
        intact_ = false;
        break;
      }
      if (f.prev_frame != prev) {
        problem(at() + " links back to " + num(f.prev_frame) + ", not " + num(prev));
        intact_ = false;
      }
      if (f.message_length > f.frame_length)
        problem(at() + " uses " + num(f.message_length) + " bytes of a " + num(f.frame_length) +
                "-byte room");
      if (std::uint64_t{MSG_HEADER_SIZE} + f.control_length > f.message_length)
        problem(at() + " is " + num(f.message_length) + " bytes long with " +
                num(f.control_length) + " control bytes");
      chain_.push_back(off);
      // The index check needs each header's name hash; the header lies in
      // the window now, and would cost a second pass over the file later.
      std::uint8_t stored[MSG_HEADER_SIZE];
      hashes_.push_back(
          read_restored(data_, std::uint64_t{off} + h_.frame_header_size, stored, MSG_HEADER_SIZE)
              ? std::int64_t{index_hash(stored)}
              : -1);
      seen_.insert(off);
      spans_.push_back({off, std::uint64_t{off} + h_.frame_header_size + f.frame_length});
      prev = off;
      if (off == h_.last_frame && f.next_frame != 0) {
        last_links_on(off, f.next_frame);
        break;
      }
      off = f.next_frame;
    }
    if (!intact_) return;
    const std::uint32_t last = chain_.empty() ? 0 : chain_.back();
    if (last != h_.last_frame)
      problem("the message chain ends at " + num(last) + ", the header's last frame is " +
              num(h_.last_frame));
    if (chain_.size() != h_.message_count)
      problem("the message chain holds " + num(chain_.size()) + " messages, the header counts " +
              num(h_.message_count));
  }

  // The last message linking on is what a write leaves when it stops after
  // linking its finished frame but before the header counts it, and cannot
  // put the link back. Readers never step past the counted messages, a
  // deletion of the last message clears the link and the next append takes
  // that room again, so it is harmless.
  void last_links_on(std::uint32_t last, std::uint32_t next) {
    FrameHeader f;
    std::uint8_t bytes[FRAME_HEADER_SIZE];
    if (next >= h_.end_of_data && read_restored(data_, next, bytes, FRAME_HEADER_SIZE) &&
        (f = decode_frame_header(bytes)).id == FRAME_ID && f.frame_type == FRAME_MESSAGE &&
        f.prev_frame == last) {
      note("the last message links on to an uncounted message at " + num(next) +
           " past the end of data, left by an interrupted write; readers stop at the last"
           " counted message and the next post takes that room again");
      return;
    }
    problem("the last message (frame at " + num(last) + ") links on to " + num(next));
    intact_ = false;
  }

  void check_index() {
    const std::uint64_t records = index_size_ / INDEX_RECORD_SIZE;
    if (index_size_ % INDEX_RECORD_SIZE != 0)
      note("the index file ends in " + num(index_size_ % INDEX_RECORD_SIZE) +
           " bytes of a partial record");
    if (records < h_.message_count)
      problem("the index holds " + num(records) + " records for " + num(h_.message_count) +
              " messages");
    const std::uint64_t n = std::min<std::uint64_t>(records, h_.message_count);
    if (n * INDEX_RECORD_SIZE > kLargestIndex) {
      problem("the index is too large to check (" + num(n) + " records)");
      return;
    }
    std::string bytes(n * INDEX_RECORD_SIZE, '\0');
    if (n != 0 && !read_restored(index_, 0, bytes.data(), bytes.size())) {
      problem("cannot read the index file");
      return;
    }
    std::uint32_t prev_uid = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
      const IndexRecord rec = decode_index_record(
          reinterpret_cast<const std::uint8_t*>(bytes.data()) + i * INDEX_RECORD_SIZE);
      auto at = [i] { return "the index record of message " + num(i + 1); };
      if (rec.offset == 0) {
        problem(at() + " holds no message");
        continue;
      }
      if (i < chain_.size() && rec.offset != chain_[i])
        problem(at() + " points to " + num(rec.offset) + ", the chain has " + num(chain_[i]));
      if (rec.uid == 0 || (i > 0 && rec.uid <= prev_uid))
        problem(at() + " has unique id " + num(rec.uid) + " after " + num(prev_uid));
      if (rec.uid >= h_.next_uid)
        problem(at() + " has unique id " + num(rec.uid) + ", the next id is " + num(h_.next_uid));
      prev_uid = rec.uid;
      if (i < chain_.size() && rec.offset == chain_[i]) {
        if (hashes_[i] < 0) {
          problem("the header of message " + num(i + 1) + " cannot be read");
        } else if (auto want = static_cast<std::uint32_t>(hashes_[i]); want != rec.name_hash) {
          problem(at() + " has name hash " + num(rec.name_hash) + ", its header gives " +
                  num(want));
        }
      }
    }
  }

  void walk_free() {
    std::uint32_t prev = 0, count = 0;
    for (std::uint32_t off = h_.first_free_frame; off != 0;) {
      const std::string at = where("free frame", ++count, off);
      if (seen_.count(off) != 0) {
        problem("the free chain meets an earlier frame at " + at);
        return;
      }
      FrameHeader f;
      if (std::string why = frame_at(off, &f); !why.empty()) return problem(at + " " + why);
      if (f.frame_type != FRAME_FREE)
        return problem(at + " is not a free frame (type " + num(f.frame_type) + ")");
      // Writers take the free chain's order from its forward links only; a
      // program killed while relinking it can leave a back link behind.
      if (f.prev_frame != prev)
        note(at + " links back to " + num(f.prev_frame) + ", not " + num(prev) +
             "; writers follow the free chain forward only, the next one to take the frame "
             "before it mends the link");
      seen_.insert(off);
      spans_.push_back({off, std::uint64_t{off} + h_.frame_header_size + f.frame_length});
      prev = off;
      off = f.next_frame;
    }
    if (prev != h_.last_free_frame)
      problem("the free chain ends at " + num(prev) + ", the header's last free frame is " +
              num(h_.last_free_frame));
  }

  void check_room() {
    std::sort(spans_.begin(), spans_.end(),
              [](const Span& a, const Span& b) { return a.start < b.start; });
    std::uint64_t covered = BASE_HEADER_SIZE, unreached = 0, first_gap = 0;
    for (std::size_t i = 0; i < spans_.size(); ++i) {
      const Span& s = spans_[i];
      if (i > 0 && s.start < spans_[i - 1].end)
        problem("the frames at " + num(spans_[i - 1].start) + " and " + num(s.start) + " overlap");
      if (s.start > covered) {
        if (unreached == 0) first_gap = covered;
        unreached += s.start - covered;
      }
      covered = std::max(covered, s.end);
    }
    if (h_.end_of_data > covered) {
      if (unreached == 0) first_gap = covered;
      unreached += h_.end_of_data - covered;
    }
    if (unreached != 0)
      note(num(unreached) + " bytes of room, the first at " + num(first_gap) +
           ", are reached by no chain");
  }

  CheckReport& r_;
  platform::File data_, index_;
  std::uint64_t data_size_ = 0, index_size_ = 0;
  std::uint64_t raw_index_size_ = 0;  // as the file holds it
  std::uint64_t carried_end_ = 0;     // where records a journal carries end
  ReadWindow window_;
  BaseHeader h_;
  std::vector<squish::JournalRange> journal_;  // ranges a pending play-back puts back
  std::vector<std::uint32_t> chain_;
  std::vector<std::int64_t> hashes_;  // of each chain message's header; -1: unreadable
  std::unordered_set<std::uint32_t> seen_;
  std::vector<Span> spans_;
  bool intact_ = true;
};

}  // namespace

bool squish_journal_pending(const std::string& base_path) {
  return squish::journal_in_place(base_path.c_str());
}

CheckReport check_squish_base(const std::string& base_path) {
  CheckReport report;
  Walker(report).run(base_path);
  return report;
}

}  // namespace msgbase

// What a power cut may undo: the recorded order of a post's disk changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "quiller/msgbase/msgbase.h"
#include "quiller/msgbase/squish_check.h"
#include "quiller/msgbase/squish_testkit.h"
#include "testsupport/testsupport.h"

namespace msgbase {
namespace {

using namespace testkit;

std::vector<std::vector<std::string>> recorded(const std::string& path) {
  std::vector<std::vector<std::string>> out;
  std::istringstream in(testsupport::read_file(path));
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::istringstream f(line);
    for (std::string field; std::getline(f, field, '\t');) fields.push_back(field);
    if (fields.size() >= 3) out.push_back(fields);
  }
  return out;
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The disk changes of one post into a base "mail" in `dir` that holds
// `earlier` messages; empty when a step failed. `first`: the base's journal
// is made by this post, as by the first change of a base.
std::vector<std::vector<std::string>> recorded_post(const testsupport::TempDir& dir, int earlier,
                                                    bool first = true) {
  AreaHandle* a = create_base(dir.file("mail"));
  if (a == nullptr) return {};
  for (int i = 0; i < earlier; ++i) {
    if (post(a, "earlier") != 0) return {};
  }
  if (first) std::remove(dir.file("mail.sqj").c_str());
  const std::string record = dir.file("record");
  int posted;
  {
    testsupport::ScopedEnv recording("PLATFORM_RECORD", record);
    posted = post(a, "recorded");
    if (close_area(a) != 0) return {};
  }
  if (posted != 0) return {};
  return recorded(record);
}

// Without the directory's sync, the cut could keep a write into the base
// and lose the journal that undoes it: the base torn, nothing to mend it.
TEST(SquishPowerCut, TheJournalsNameIsDurableBeforeTheFirstWriteItProtects) {
  Layer layer;
  testsupport::TempDir dir;
  const auto calls = recorded_post(dir, 2);
  ASSERT_FALSE(calls.empty());
  std::size_t journal = calls.size(), synced = calls.size(), first_journaled = calls.size();
  std::string journal_dir;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const auto& c = calls[i];
    if (c[1] == "open" && ends_with(c[2], "mail.sqj") && journal == calls.size()) {
      journal = i;
      journal_dir = c[2].substr(0, c[2].find_last_of("/\\"));
    } else if (journal < i && c[1] == "dsync" && c[2] == journal_dir && synced == calls.size()) {
      synced = i;
    } else if (journal < i && c[1] == "write" &&
               (ends_with(c[2], "mail.sqd") || ends_with(c[2], "mail.sqi")) &&
               first_journaled == calls.size()) {
      first_journaled = i;
    }
  }
  ASSERT_LT(journal, calls.size()) << "the post kept no journal";
  ASSERT_LT(first_journaled, calls.size());
  EXPECT_LT(synced, first_journaled) << "the journal's directory is not synced before "
                                     << "the first write it protects";
}

// The journal stays between changes: a later post commits the journal's
// record and the two files of the base (the index when the base is closed),
// and no directory.
TEST(SquishPowerCut, ALaterPostCommitsTheJournalAndTheBaseAlone) {
  Layer layer;
  testsupport::TempDir dir;
  const auto calls = recorded_post(dir, 2, false);
  ASSERT_FALSE(calls.empty());
  std::vector<std::string> synced;
  for (const auto& c : calls) {
    if (c[1] == "dsync") synced.push_back("directory");
    if (c[1] == "fsync") synced.push_back(c[2].substr(c[2].find_last_of("/\\") + 1));
  }
  EXPECT_EQ(synced, (std::vector<std::string>{"mail.sqj", "mail.sqd", "mail.sqi"}));
}

// A serial record made by the first post must keep its name, or a power cut
// gives its serial out again.
TEST(SquishPowerCut, ANewSerialRecordsNameIsDurableBeforeTheMessageIs) {
  Layer layer;
  testsupport::TempDir dir;
  const std::string area = dir.file("net");
  AreaHandle* a = open_area(area.c_str(), 1, AREA_TYPE_MSG);
  ASSERT_NE(a, nullptr);
  const std::string record = dir.file("record");
  std::optional<std::uint32_t> serial;
  int posted;
  {
    testsupport::ScopedEnv recording("PLATFORM_RECORD", record);
    serial = next_serial(a, 1000);  // as the poster asks, before it posts
    posted = post(a, "first");
  }
  ASSERT_EQ(serial, 1000u);
  ASSERT_EQ(posted, 0);
  ASSERT_EQ(close_area(a), 0);

  const auto calls = recorded(record);
  std::size_t made = calls.size(), synced = calls.size(), named = calls.size();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const auto& c = calls[i];
    if (c[1] == "open" && ends_with(c[2], "msgid.ser") && made == calls.size()) made = i;
    if (c[1] == "dsync" && made < i && synced == calls.size()) synced = i;
    if ((c[1] == "link" || c[1] == "rename") && c.size() > 3 && ends_with(c[3], ".msg") &&
        named == calls.size())
      named = i;
  }
  ASSERT_LT(made, calls.size()) << "the post made no serial record";
  ASSERT_LT(named, calls.size()) << "the message was not given its name";
  EXPECT_LT(synced, named) << "the serial record's name is not durable before the message";
}

// A header write that puts back the bytes just read changes nothing, and its
// flush is a disk wait a post does not need; every other write stays.
TEST(SquishPowerCut, APostWritesTheBaseHeaderOnlyWhereItChanges) {
  Layer layer;
  testsupport::TempDir dir;
  const std::string base = dir.file("mail");
  AreaHandle* a = create_base(base);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(post(a, "one"), 0);
  ASSERT_EQ(close_area(a), 0);
  std::string header = testsupport::read_file(base + ".sqd").substr(0, 256);
  ASSERT_EQ(header.size(), 256u);

  const std::string record = dir.file("record");
  int posted, closed;
  {
    testsupport::ScopedEnv recording("PLATFORM_RECORD", record);
    a = open_base(base);
    posted = a == nullptr ? -1 : post(a, "two");
    closed = a == nullptr ? -1 : close_area(a);
  }
  ASSERT_EQ(posted, 0);
  ASSERT_EQ(closed, 0);

  int header_writes = 0, unchanged = 0, data_syncs = 0;
  for (const auto& c : recorded(record)) {
    if (!ends_with(c[2], "mail.sqd")) continue;
    if (c[1] == "fsync") ++data_syncs;
    if (c[1] != "write" || c.size() < 6) continue;  // pid, call, path, inode, offset, bytes
    const std::size_t offset = std::stoul(c[4]);
    std::string bytes;
    for (std::size_t i = 0; i + 1 < c[5].size(); i += 2)
      bytes += static_cast<char>(std::stoi(c[5].substr(i, 2), nullptr, 16));
    if (offset >= header.size()) continue;
    const std::string before = header;
    header.replace(offset, std::min(bytes.size(), header.size() - offset),
                   bytes.substr(0, header.size() - offset));
    ++header_writes;
    if (header == before) ++unchanged;
  }
  EXPECT_GE(header_writes, 1) << "the post did not write the header it changed";
  EXPECT_EQ(unchanged, 0) << "of " << header_writes << " header writes, with " << data_syncs
                          << " flushes of the data file";
  EXPECT_EQ(header, testsupport::read_file(base + ".sqd").substr(0, 256));
}



struct Snapshot {
  std::string data, index, journal;
};

Snapshot snapshot(const std::string& base) {
  return {testsupport::read_file(base + ".sqd"), testsupport::read_file(base + ".sqi"),
          testsupport::read_file(base + ".sqj")};
}

// The first block of a record begun at `at` under `sequence` and torn there:
// its head as written, its check never reached.
std::string torn_record(std::size_t at, std::uint32_t sequence) {
  std::string r = "SQJR";
  for (std::uint32_t v : {2u | 32u << 16, sequence, 1u, 2000u, at == 0 ? 0u : kSlotFlag, 0u, 0u})
    for (int i = 0; i < 4; ++i) r.push_back(static_cast<char>(v >> (8 * i)));
  r.resize(512, '\xAB');
  return r;
}

// Where the last finished mark lies.
std::size_t mark_place(const std::string& journal) {
  for (std::size_t at : {std::size_t{0}, kJournalSlot}) {
    const JournalRecord r = journal_record_at(journal, at);
    if (r.valid && r.sequence == newest_journal_record(journal).sequence &&
        (r.flags & kRetiredFlag) != 0)
      return at;
  }
  ADD_FAILURE() << "no finished mark";
  return 0;
}

std::string place_of(const std::string& journal, std::size_t at) {
  return journal.size() > at ? journal.substr(at, std::min<std::size_t>(kJournalSlot,
                                                                        journal.size() - at))
                             : std::string();
}

std::string with_place(std::string journal, std::size_t at, const std::string& bytes) {
  if (journal.size() < at + bytes.size()) journal.resize(at + bytes.size());
  journal.replace(at, bytes.size(), bytes);
  return journal;
}

// Posts written one after another through one open base leave the index
// uncommitted between them. A cut after any of them, with every index byte
// since the base was opened lost, the last finished mark lost, or the next
// change's record torn at its first block, keeps every message whose write
// returned, and the next post goes in. So does one that kept the earlier
// appends and lost the last.
TEST(SquishPowerCut, UnlockedPostsThroughOneHandleSurviveACutAfterEach) {
  Layer layer;
  testsupport::TempDir dir;
  const std::string base = dir.file("mail");
  {
    AreaHandle* a = create_base(base);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(post(a, "first"), 0);
    ASSERT_EQ(close_area(a), 0);
  }
  const Snapshot opened = snapshot(base);
  std::vector<Snapshot> after;
  std::vector<std::string> texts = {"first"};
  AreaHandle* a = open_base(base);
  ASSERT_NE(a, nullptr);
  constexpr int kPosts = 4;
  for (int i = 1; i <= kPosts; ++i) {
    ASSERT_EQ(post(a, "post " + std::to_string(i)), 0);
    after.push_back(snapshot(base));
  }
  // The index as a cut leaves it: nothing of it after the open committed.
  ASSERT_GT(after.back().index.size(), opened.index.size()) << "nothing carried";
  for (int k = 1; k < kPosts; ++k) {
    const Snapshot& now = after[k - 1];
    const std::string& before = k == 1 ? opened.journal : after[k - 2].journal;
    const std::size_t mark_at = mark_place(now.journal);
    // The next change record goes where the last mark lies.
    const std::size_t next_at = mark_at;
    const std::string torn_next =
        torn_record(next_at, newest_journal_record(now.journal).sequence + 1);
    const std::string mark_lost = with_place(now.journal, mark_at, place_of(before, mark_at));
    struct Cut {
      const char* name;
      std::string journal;
      std::string index;
    };
    // The earlier appends kept, the last one lost (within one block).
    const std::string& kept_index = k == 1 ? opened.index : after[k - 2].index;
    const std::vector<Cut> cuts = {
        {"index lost", now.journal, opened.index},
        {"the last index append lost", now.journal, kept_index},
        {"its finished mark lost", mark_lost, opened.index},
        {"the next record torn", with_place(now.journal, next_at, torn_next), opened.index},
        {"its mark lost, the next record torn", with_place(mark_lost, next_at, torn_next),
         opened.index},
    };
    for (const Cut& c : cuts) {
      SCOPED_TRACE(std::string(c.name) + " after post " + std::to_string(k));
      testsupport::TempDir cut;
      const std::string cb = cut.file("mail");
      testsupport::write_file(cb + ".sqd", now.data);
      testsupport::write_file(cb + ".sqi", c.index);
      testsupport::write_file(cb + ".sqj", c.journal);
      std::vector<std::string> want = {"first"};
      for (int i = 1; i <= k; ++i) want.push_back("post " + std::to_string(i));
      AreaHandle* b = open_base(cb);
      ASSERT_NE(b, nullptr);
      ASSERT_EQ(post(b, "next"), 0);
      want.push_back("next");
      EXPECT_EQ(all_texts(b), want);
      ASSERT_EQ(close_area(b), 0);
      EXPECT_FALSE(journal_pending(cb));
      EXPECT_FALSE(testsupport::exists(cb + ".sqj.1.aside"));
      EXPECT_EQ(check_squish_base(cb).problems, std::vector<std::string>{});
    }
  }
  ASSERT_EQ(close_area(a), 0);
}

// Another program's post between two of ours commits what our records
// carry before its own record goes in, and nothing is lost or warned of.
TEST(SquishPowerCut, AnotherPostBetweenUnlockedPostsCommitsWhatTheyCarried) {
  Layer layer;
  testsupport::TempDir dir;
  const std::string base = dir.file("mail");
  std::vector<std::string> notices;
  static std::vector<std::string>* heard;
  heard = &notices;
  set_change_notice([](bool, const std::string& text) { heard->push_back(text); });
  AreaHandle* ours = create_base(base);
  ASSERT_NE(ours, nullptr);
  ASSERT_EQ(post(ours, "ours 1"), 0);
  const std::size_t carried = testsupport::read_file(base + ".sqi").size();
  AreaHandle* theirs = open_base(base);
  ASSERT_NE(theirs, nullptr);
  const std::string record = dir.file("record");
  {
    testsupport::ScopedEnv recording("PLATFORM_RECORD", record);
    ASSERT_EQ(post(theirs, "theirs"), 0);
  }
  ASSERT_EQ(post(ours, "ours 2"), 0);
  ASSERT_EQ(close_area(theirs), 0);
  ASSERT_EQ(close_area(ours), 0);
  set_change_notice(nullptr);
  EXPECT_TRUE(notices.empty()) << notices.front();
  AreaHandle* a = open_base(base);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(all_texts(a), (std::vector<std::string>{"ours 1", "theirs", "ours 2"}));
  ASSERT_EQ(close_area(a), 0);
  // Their post commits the index (holding our record) before it writes its journal record.
  std::size_t index_synced = 0, journal_written = 0, i = 0;
  for (const auto& c : recorded(record)) {
    ++i;
    if (c[1] == "fsync" && ends_with(c[2], "mail.sqi") && index_synced == 0) index_synced = i;
    if (c[1] == "write" && ends_with(c[2], "mail.sqj") && journal_written == 0) journal_written = i;
  }
  ASSERT_GT(carried, 0u);
  ASSERT_NE(journal_written, 0u);
  EXPECT_NE(index_synced, 0u);
  EXPECT_LT(index_synced, journal_written);
}

}  // namespace
}  // namespace msgbase

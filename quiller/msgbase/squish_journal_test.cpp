// The change journal of a Squish base: a change stopped anywhere is put
// back, a finished one is left alone, and a journal that the files do not
// prove to be ours (someone else changed the base since, another owner, a
// link, ranges outside the files) is never played back.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "quiller/msgbase/msgbase.h"
#include "quiller/msgbase/squish_check.h"
#include "quiller/msgbase/squish_testkit.h"
#include "testsupport/testsupport.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace msgbase {
namespace {

using namespace testkit;
using testsupport::exists;
using testsupport::read_file;
using testsupport::write_file;
namespace fs = std::filesystem;

std::vector<std::pair<bool, std::string>> g_notices;

void hear(bool warning, const std::string& text) {
  g_notices.emplace_back(warning, text);
}

bool mentions(const std::vector<std::string>& lines, const std::string& part) {
  for (const std::string& l : lines)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

// A record built here from the journal's layout, independently of the
// driver's own coder: ranges of (target, offset, old, new) in place and
// (target, offset, length, hash) appended.
struct Range {
  int kind;  // 0 in place, 2 appended
  int target;
  std::uint32_t offset;
  std::string old, fresh;
  std::uint32_t length = 0;
  std::uint64_t hash = 0;
};

std::uint64_t fnv(const std::string& s, std::uint64_t h = 0xCBF29CE484222325u) {
  for (unsigned char c : s) h = (h ^ c) * 0x100000001B3u;
  return h;
}

void put_le(std::string& s, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}

std::string record(const std::vector<Range>& ranges) {
  std::string body;
  for (const Range& r : ranges) {
    put_le(body, static_cast<std::uint64_t>(r.kind), 1);
    put_le(body, static_cast<std::uint64_t>(r.target), 1);
    put_le(body, 0, 2);
    put_le(body, r.offset, 4);
    put_le(body, r.kind == 2 ? r.length : r.old.size(), 4);
    if (r.kind == 2) {
      put_le(body, r.hash, 8);
    } else {
      body += r.old;
      body += r.fresh;
    }
  }
  std::string head = "SQJR";
  put_le(head, 1, 2);
  put_le(head, 32, 2);
  put_le(head, 1, 4);
  put_le(head, ranges.size(), 4);
  put_le(head, body.size(), 4);
  put_le(head, 0, 4);
  put_le(head, fnv(body, fnv(head)), 8);
  return head + body;
}

class SquishJournal : public ::testing::Test {
 protected:
  void SetUp() override {
    g_notices.clear();
    set_change_notice(hear);
  }
  void TearDown() override { set_change_notice(nullptr); }

  void make(const std::vector<std::string>& texts) {
    for (const char* ext : {".sqd", ".sqi", ".sqj"}) std::remove((base + ext).c_str());
    AreaHandle* a = create_base(base);
    ASSERT_NE(a, nullptr);
    for (const std::string& t : texts) ASSERT_EQ(post(a, t), 0);
    ASSERT_EQ(close_area(a), 0);
    std::remove((base + ".sqj").c_str());  // the next change makes it again
  }

  // The number of writes `change` makes in a base made of `texts`; its last
  // one marks the journal's record finished.
  int writes_of(const std::vector<std::string>& texts, const std::function<int(AreaHandle*)>& change) {
    make(texts);
    AreaHandle* a = open_base(base);
    if (a == nullptr) return 0;
    platform::faults::disarm();
    const int r = change(a);
    const int writes = platform::faults::calls(platform::faults::Kind::kWrite);
    (void)close_area(a);
    return r == 0 ? writes : 0;
  }

  // As a reader sees them, which changes nothing.
  std::vector<std::string> texts() {
    AreaHandle* a = open_area_for_reading(base.c_str(), AREA_TYPE_SQUISH);
    if (a == nullptr) return {"<no base>"};
    std::vector<std::string> out = all_texts(a);
    close_area(a);
    return out;
  }

  int post_one(const std::string& text) {
    AreaHandle* a = open_base(base);
    if (a == nullptr) return -1;
    const int r = post(a, text);
    return close_area(a) == 0 ? r : -1;
  }

  // A post of `text` into m1 m2 m3 stopped for good at its nth write, as a
  // kill there leaves the files: the journal, when one is left, and the
  // base as the stop found it. True when a journal was left.
  bool stopped_post(int n, const std::string& text) {
    make({"m1", "m2", "m3"});
    AreaHandle* a = open_base(base);
    if (a == nullptr) return false;
    arm_fault({platform::faults::Kind::kWrite, n, ENOSPC, false, true});
    stopped_done = post(a, text) == 0;  // only the record's mark was stopped
    platform::faults::disarm();
    const Files left = files_of(base);
    const bool journal = journal_pending(base);
    const std::string record = read_file(base + ".sqj");
    (void)close_area(a);  // what the same program does next is not the point
    write_file(base + ".sqd", left.data);
    write_file(base + ".sqi", left.index);
    if (journal)
      write_file(base + ".sqj", record);
    else
      std::remove((base + ".sqj").c_str());
    g_notices.clear();
    return journal;
  }

  std::vector<std::string> warnings() {
    std::vector<std::string> out;
    for (const auto& [warning, text] : g_notices)
      if (warning) out.push_back(text);
    return out;
  }

  testsupport::TempDir dir;
  std::string base = dir.file("mail");
  bool stopped_done = false;
  Layer layer;
};

// Wherever a post stops, the next post puts its part back and goes in.
TEST_F(SquishJournal, AChangeStoppedAnywhereIsPutBackByTheNextPost) {
  int journals = 0;
  for (int n = 1; n < 40; ++n) {
    SCOPED_TRACE("stopped at write " + std::to_string(n));
    if (!stopped_post(n, "lost")) continue;
    ++journals;
    ASSERT_EQ(post_one("next"), 0);
    std::vector<std::string> want{"m1", "m2", "m3", "next"};
    if (stopped_done) want.insert(want.begin() + 3, "lost");
    EXPECT_EQ(texts(), want);
    EXPECT_EQ(check_squish_base(base).problems, std::vector<std::string>{});
    EXPECT_FALSE(journal_pending(base));
    EXPECT_EQ(warnings(), std::vector<std::string>{});
  }
  // The journal's record, then the link and the header written over.
  EXPECT_GE(journals, 2);
}

// Another program that knows nothing of our journal posts between the stop
// and our next post: its messages stay, the journal is set aside, one
// warning names it, and the check reports it until the sysop removes it.
TEST_F(SquishJournal, AJournalFollowedByAnotherWritersPostsIsSetAsideNotPlayed) {
  int journals = 0;
  for (int n = 1; n < 40; ++n) {
    SCOPED_TRACE("stopped at write " + std::to_string(n));
    if (!stopped_post(n, "lost")) continue;
    ++journals;
    const std::vector<std::string> listed = texts();
    fs::rename(base + ".sqj", dir.file("hidden"));
    for (const char* t : {"o1", "o2", "o3"}) ASSERT_EQ(post_one(t), 0);
    fs::rename(dir.file("hidden"), base + ".sqj");
    ASSERT_EQ(post_one("next"), 0);
    std::vector<std::string> want = listed;
    for (const char* t : {"o1", "o2", "o3", "next"}) want.push_back(t);
    EXPECT_EQ(texts(), want);
    const std::vector<std::string> w = warnings();
    ASSERT_EQ(w.size(), 1u) << ::testing::PrintToString(w);
    EXPECT_NE(w[0].find(testsupport::shown_path(base + ".sqj.1.aside")), std::string::npos) << w[0];
    EXPECT_TRUE(exists(base + ".sqj.1.aside"));
    EXPECT_FALSE(journal_pending(base));
    const CheckReport r = check_squish_base(base);
    ASSERT_EQ(r.problems.size(), 1u) << ::testing::PrintToString(r.problems);
    EXPECT_NE(r.problems[0].find("set aside as mail.sqj.1.aside"), std::string::npos);
    std::remove((base + ".sqj.1.aside").c_str());
    EXPECT_EQ(check_squish_base(base).problems, std::vector<std::string>{});
  }
  EXPECT_GE(journals, 2);
}

// A change complete on disk whose record was not marked finished (a power
// cut took that write): the message stays; the next change marks it and
// writes nothing back.
TEST_F(SquishJournal, AJournalLeftByAFinishedChangeIsDroppedNotPlayed) {
  const int writes = writes_of({"m1", "m2"}, [](AreaHandle* a) { return post(a, "kept"); });
  ASSERT_GT(writes, 0);
  make({"m1", "m2"});
  AreaHandle* a = open_base(base);
  ASSERT_NE(a, nullptr);
  arm_fault({platform::faults::Kind::kWrite, writes, EIO, false, false});
  ASSERT_EQ(post(a, "kept"), 0);
  platform::faults::disarm();
  ASSERT_TRUE(journal_pending(base));
  const CheckReport r = check_squish_base(base);
  EXPECT_EQ(r.problems, std::vector<std::string>{});
  EXPECT_TRUE(mentions(r.notes, "after its change was complete")) << ::testing::PrintToString(r.notes);
  const Files complete = files_of(base);
  ASSERT_EQ(close_area(a), 0);
  EXPECT_FALSE(journal_pending(base));
  EXPECT_EQ(files_of(base).data, complete.data);
  ASSERT_EQ(post_one("next"), 0);
  EXPECT_EQ(texts(), (std::vector<std::string>{"m1", "m2", "kept", "next"}));
  EXPECT_EQ(warnings(), std::vector<std::string>{});
}

// Entries in the journal's place that are no journal of ours: a link (in
// any letter case) or a directory refuses the change and names the entry;
// the file a link names stays as it was.
TEST_F(SquishJournal, AJournalThatIsNoRegularFileRefusesTheChange) {
  const std::string precious = dir.file("precious.txt");
  struct Case {
    const char* what;
    std::function<void(const std::string&)> plant;
    const char* said;
  } cases[] = {
#ifndef _WIN32  // links to files are a POSIX board's
      {"a link to a file", [&](const std::string& p) { fs::create_symlink(precious, p); },
       "a symbolic link"},
      {"a link to nothing",
       [&](const std::string& p) { fs::create_symlink(dir.file("nothing"), p); },
       "a symbolic link"},
#endif
      {"a directory", [](const std::string& p) { fs::create_directory(p); },
       "not a regular file"},
  };
  for (const Case& c : cases) {
    for (const char* name : {"mail.sqj", "MAIL.SQJ"}) {
      SCOPED_TRACE(std::string(c.what) + " " + name);
      make({"m1"});
      write_file(precious, "keep me");
      c.plant(dir.file(name));
      const Files before = files_of(base);
      g_notices.clear();
      AreaHandle* a = open_base(base);
      ASSERT_NE(a, nullptr);
      EXPECT_NE(post(a, "new"), 0);
      EXPECT_EQ(read_file(precious), "keep me");
      EXPECT_EQ(files_of(base).data, before.data);
      EXPECT_EQ(files_of(base).index, before.index);
      ASSERT_FALSE(g_notices.empty());
      for (const auto& [warning, text] : g_notices) {
        EXPECT_FALSE(warning) << text;
        EXPECT_NE(text.find(c.said), std::string::npos) << text;
        EXPECT_NE(text.find(name), std::string::npos) << text;
      }
      EXPECT_TRUE(mentions(check_squish_base(base).problems, "no post is taken"));
      EXPECT_NE(close_area(a), 0);  // nor its header
      fs::remove_all(dir.file(name));
      EXPECT_EQ(close_area(a), 0);
    }
  }
}

// Records whose checks are valid but that are not ours to play: each would
// wreck the base if played (the header put back to no messages, 16 bytes
// written near 4 GiB). Each is set aside and the base left alone.
TEST_F(SquishJournal, AValidRecordThatIsNotOursIsSetAside) {
  make({"m1", "m2", "m3"});
  ASSERT_EQ(post_one("new"), 0);
  const std::uintmax_t posted_size = fs::file_size(base + ".sqd");
  make({"m1", "m2", "m3"});
  const Files sound = files_of(base);
  std::string emptied = sound.data.substr(0, 256);
  put_u32(emptied, at::kCount, 0);
  put_u32(emptied, at::kHighest, 0);
  const Range header{0, 0, 0, emptied, sound.data.substr(0, 256)};
  const Range missing{2, 0, static_cast<std::uint32_t>(sound.data.size()), "", "", 64, 1};
  const Range far{0, 0, 0xFFFFFF00u, std::string(16, 'x'), std::string(16, 'y')};
  struct Case {
    const char* what;
    std::vector<Range> ranges;
    bool foreign_owner;
  } cases[] = {
      {"bytes outside the data file", {header, far}, false},
      {"another user's journal", {header, missing}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
#ifdef _WIN32
    if (c.foreign_owner) continue;  // files have no owners here
#else
    if (c.foreign_owner && ::geteuid() != 0) {
      // Only root can give a file to someone else.
      continue;
    }
#endif
    make({"m1", "m2", "m3"});
    write_file(base + ".sqj", record(c.ranges));
#ifndef _WIN32
    if (c.foreign_owner) {
      ASSERT_EQ(::chown((base + ".sqj").c_str(), 54321, 54321), 0);
    }
#endif
    g_notices.clear();
    ASSERT_EQ(post_one("new"), 0);
    EXPECT_EQ(texts(), (std::vector<std::string>{"m1", "m2", "m3", "new"}));
    EXPECT_EQ(fs::file_size(base + ".sqd"), posted_size);  // the new message, nothing else
    EXPECT_TRUE(exists(base + ".sqj.1.aside"));
    EXPECT_EQ(warnings().size(), 1u) << ::testing::PrintToString(warnings());
    std::remove((base + ".sqj.1.aside").c_str());
  }
}

// The journal is written over in place, so a kill or a power cut while a
// record is written leaves one that fails its check (its head new and its
// body old, or cut short): it was never committed, so nothing it covers was
// written, and it is neither played back nor set aside. A finished record
// (no ranges) names no change either.
TEST_F(SquishJournal, ARecordThatFailsItsCheckOrIsFinishedNamesNoChange) {
  make({"m1", "m2", "m3"});
  const Files sound = files_of(base);
  std::string emptied = sound.data.substr(0, 256);
  put_u32(emptied, at::kCount, 0);
  // Played back, this record would empty the base.
  const std::string wrecking = record({Range{0, 0, 0, emptied, sound.data.substr(0, 256)}});
  std::string flipped = wrecking;
  flipped[40] = static_cast<char>(flipped[40] ^ 1);
  struct Case {
    const char* what;
    std::string journal;
  } cases[] = {
      {"a byte of the body differs", flipped},
      {"cut in its body", wrecking.substr(0, wrecking.size() - 7)},
      {"finished", record({})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make({"m1", "m2", "m3"});
    write_file(base + ".sqj", c.journal);
    EXPECT_EQ(check_squish_base(base).problems, std::vector<std::string>{});
    g_notices.clear();
    ASSERT_EQ(post_one("new"), 0);
    EXPECT_EQ(texts(), (std::vector<std::string>{"m1", "m2", "m3", "new"}));
    EXPECT_FALSE(exists(base + ".sqj.1.aside"));
    EXPECT_EQ(warnings(), std::vector<std::string>{});
    EXPECT_FALSE(journal_pending(base));
  }
}

// A write torn at the cut leaves a range new up to a 512-byte block and old
// after it: that is still ours and is put back. Any other mix is not.
TEST_F(SquishJournal, OnlyAWriteTornAtABlockBoundaryCountsAsOurs) {
  make({std::string(3000, 'a')});
  const std::string sound = read_file(base + ".sqd");
  ASSERT_GE(sound.size(), 2560u);
  std::string changed = sound;
  for (std::size_t i = 512; i < 2560; ++i) changed[i] = static_cast<char>(changed[i] ^ 0x5A);
  auto range = [&](std::size_t from, std::size_t to) {
    return Range{0, 0, static_cast<std::uint32_t>(from), sound.substr(from, to - from),
                 changed.substr(from, to - from)};
  };
  // The data file as the stop left it: the new bytes in [from, to).
  auto with_new = [&](std::vector<std::pair<std::size_t, std::size_t>> parts) {
    std::string d = sound;
    for (auto [from, to] : parts) d.replace(from, to - from, changed.substr(from, to - from));
    return d;
  };
  struct Case {
    const char* what;
    std::vector<Range> ranges;
    std::string data;
    bool ours;
  } cases[] = {
      {"torn after its first block", {range(512, 1536)}, with_new({{512, 1024}}), true},
      {"all old", {range(512, 1536)}, sound, true},
      {"old, then new", {range(512, 1536)}, with_new({{1024, 1536}}), false},
      {"torn inside a block", {range(512, 1536)}, with_new({{512, 700}}), false},
      {"one range torn, one new", {range(512, 1536), range(1536, 2560)},
       with_new({{512, 1024}, {1536, 2560}}), true},
      {"two ranges torn", {range(512, 1536), range(1536, 2560)},
       with_new({{512, 1024}, {1536, 2048}}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(base + ".sqd", c.data);
    write_file(base + ".sqj", record(c.ranges));
    g_notices.clear();
    AreaHandle* a = open_base(base);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(close_area(a), 0);  // its header update is a change: the journal is judged first
    EXPECT_FALSE(journal_pending(base));
    EXPECT_EQ(exists(base + ".sqj.1.aside"), !c.ours);
    EXPECT_EQ(warnings().size(), c.ours ? 0u : 1u);
    if (c.ours) {
      EXPECT_EQ(read_file(base + ".sqd").substr(256), sound.substr(256));
    } else {
      EXPECT_EQ(read_file(base + ".sqd").substr(256), c.data.substr(256));
    }
    std::remove((base + ".sqj.1.aside").c_str());
  }
}

// A long range written in place (a message's text written again) carries
// a hash of each block of its new bytes: a change stopped after it is put
// back, one that only lost its journal's removal keeps the new text.
TEST_F(SquishJournal, ALongRangeIsJudgedByTheHashesOfItsBlocks) {
  // Of another length, so that the frame header is written after the text.
  const std::string old_text(1500, 'o'), new_text(1400, 'n');
  auto rewrite = [&](AreaHandle* a) {
    MsgHandle* m = open_message(a, OPEN_WRITE, 1);
    if (m == nullptr) return -1;
    const int r = write_message(m, 0, nullptr, new_text.data(), 1400, 1400, 0, nullptr);
    close_message(m);
    return r;
  };
  int put_back = 0;
  for (int n = 1; n < 20; ++n) {
    SCOPED_TRACE("stopped at write " + std::to_string(n));
    make({old_text});
    AreaHandle* a = open_base(base);
    ASSERT_NE(a, nullptr);
    arm_fault({platform::faults::Kind::kWrite, n, ENOSPC, false, true});
    const bool done = rewrite(a) == 0;
    platform::faults::disarm();
    const Files left = files_of(base);
    const std::string journal = read_file(base + ".sqj");
    (void)close_area(a);
    if (done) break;
    if (!record_pending(journal)) continue;
    write_file(base + ".sqd", left.data);
    write_file(base + ".sqi", left.index);
    write_file(base + ".sqj", journal);
    const bool text_written = left.data.find(new_text) != std::string::npos;
    put_back += text_written;
    EXPECT_EQ(post_one("next"), 0);
    EXPECT_EQ(texts(), (std::vector<std::string>{old_text, "next"}));
    EXPECT_EQ(warnings(), std::vector<std::string>{});
  }
  EXPECT_GE(put_back, 1);  // the text new, the frame header still old

  const int writes = writes_of({old_text}, rewrite);
  ASSERT_GT(writes, 0);
  make({old_text});
  AreaHandle* a = open_base(base);
  ASSERT_NE(a, nullptr);
  arm_fault({platform::faults::Kind::kWrite, writes, EIO, false, false});
  ASSERT_EQ(rewrite(a), 0);
  platform::faults::disarm();
  ASSERT_TRUE(journal_pending(base));
  ASSERT_EQ(close_area(a), 0);
  EXPECT_FALSE(journal_pending(base));
  EXPECT_EQ(texts(), (std::vector<std::string>{new_text}));
}

// The journal is set aside under a name no file has; when none can be had
// the change is refused with a line naming the journal.
TEST_F(SquishJournal, AJournalThatCannotBeSetAsideRefusesTheChange) {
  make({"m1"});
  write_file(base + ".sqj", "not a record of ours");
  write_file(base + ".sqj.1.aside", "an earlier one");
  ASSERT_EQ(post_one("new"), 0);
  EXPECT_EQ(read_file(base + ".sqj.1.aside"), "an earlier one");
  EXPECT_EQ(read_file(base + ".sqj.2.aside"), "not a record of ours");

  write_file(base + ".sqj", "not a record of ours");
  const Files before = files_of(base);
  g_notices.clear();
  AreaHandle* a = open_base(base);
  ASSERT_NE(a, nullptr);
  arm_fault({platform::faults::Kind::kRename, 1, EACCES, false, true});
  EXPECT_NE(post(a, "refused"), 0);
  platform::faults::disarm();
  EXPECT_EQ(files_of(base).data, before.data);
  ASSERT_FALSE(g_notices.empty());
  EXPECT_FALSE(g_notices.back().first);
  EXPECT_NE(g_notices.back().second.find("cannot set aside"), std::string::npos);
  EXPECT_NE(g_notices.back().second.find(testsupport::shown_path(base + ".sqj")),
            std::string::npos);
  EXPECT_EQ(close_area(a), 0);  // the directory takes names again
}

// A journal with two names would let a change reach a file someone linked
// to it: set aside, the other name's file untouched.
TEST_F(SquishJournal, AJournalWithTwoNamesIsSetAside) {
  make({"m1"});
  write_file(dir.file("elsewhere"), "someone's");
  fs::create_hard_link(dir.file("elsewhere"), base + ".sqj");
  ASSERT_EQ(post_one("new"), 0);
  EXPECT_EQ(read_file(dir.file("elsewhere")), "someone's");
  EXPECT_TRUE(exists(base + ".sqj.1.aside"));
  EXPECT_EQ(texts(), (std::vector<std::string>{"m1", "new"}));
}

// A post outside a lock opens the data and index files again (another
// program may have put new ones in their place) and its journal once: the
// open that judged the journal under the lock writes the record.
TEST_F(SquishJournal, APostOpensTheJournalOnceToJudgeAndWriteIt) {
  make({"m1"});
  AreaHandle* a = open_base(base);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(post(a, "m2"), 0);  // makes the journal
  platform::faults::disarm();
  ASSERT_EQ(post(a, "m3"), 0);
  EXPECT_EQ(platform::faults::calls(platform::faults::Kind::kOpen), 3);
  ASSERT_EQ(close_area(a), 0);
  EXPECT_FALSE(journal_pending(base));
  EXPECT_EQ(texts(), (std::vector<std::string>{"m1", "m2", "m3"}));
}

// Only a directory that refuses the journal for want of permission lets the
// post go on without one, with a warning; any other refusal stops it.
TEST_F(SquishJournal, ADirectoryThatTakesNoJournalForPermissionStillTakesPosts) {
  make({"m1"});
  AreaHandle* a = open_base(base);
  ASSERT_NE(a, nullptr);
  platform::faults::disarm();
  ASSERT_EQ(post(a, "counting"), 0);
  const int opens = platform::faults::calls(platform::faults::Kind::kOpen);
  ASSERT_EQ(close_area(a), 0);
  for (auto [error, posts] : {std::pair{EACCES, true}, {EPERM, true}, {EROFS, false}, {ENOSPC, false}}) {
    SCOPED_TRACE(error);
    make({"m1"});
    const Files before = files_of(base);
    a = open_base(base);
    ASSERT_NE(a, nullptr);
    g_notices.clear();
    arm_fault({platform::faults::Kind::kOpen, opens, error, false, false});
    EXPECT_EQ(post(a, "new") == 0, posts);
    platform::faults::disarm();
    ASSERT_EQ(close_area(a), 0);
    EXPECT_FALSE(exists(base + ".sqj"));
    if (posts) {
      EXPECT_EQ(texts(), (std::vector<std::string>{"m1", "new"}));
      ASSERT_EQ(warnings().size(), 1u);
      EXPECT_NE(warnings()[0].find("not protected against a kill"), std::string::npos);
    } else {
      // What was appended past the count stays, unread.
      EXPECT_EQ(files_of(base).data.substr(0, 256), before.data.substr(0, 256));
      EXPECT_EQ(texts(), (std::vector<std::string>{"m1"}));
      EXPECT_EQ(warnings(), std::vector<std::string>{});
    }
    EXPECT_EQ(check_squish_base(base).problems, std::vector<std::string>{});
  }
}

#ifndef _WIN32
// A journal made by a post running as root belongs to the base's owner, so
// that the board's own posts may judge it later.
TEST_F(SquishJournal, AJournalARootPostMakesBelongsToTheBasesOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make files for another user";
  bool left = false;
  for (int n = 1; n < 40 && !left; ++n) {
    make({"m1", "m2", "m3"});
    ASSERT_EQ(::chown((base + ".sqd").c_str(), 54321, 54322), 0);
    AreaHandle* a = open_base(base);
    ASSERT_NE(a, nullptr);
    arm_fault({platform::faults::Kind::kWrite, n, ENOSPC, false, true});
    (void)post(a, "lost");
    platform::faults::disarm();
    left = exists(base + ".sqj");
    if (left) {
      const platform::FileFacts f = platform::entry_facts(base + ".sqj");
      EXPECT_EQ(f.owner.user, 54321u);
      EXPECT_EQ(f.owner.group, 54322u);
    }
    (void)close_area(a);
  }
  EXPECT_TRUE(left);
}
#endif

}  // namespace
}  // namespace msgbase

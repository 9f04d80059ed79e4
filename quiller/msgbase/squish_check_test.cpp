// The consistency walk: quiet on sound bases, one problem per kind of
// damage, notes for what interrupted writes leave, and no crash on any byte.
#include "quiller/msgbase/squish_check.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/faults.h"
#include "platform/file.h"
#include "quiller/msgbase/msgbase.h"
#include "quiller/msgbase/squish_testkit.h"
#include "testsupport/testsupport.h"

namespace msgbase {
namespace {

using namespace testkit;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

class SquishCheck : public ::testing::Test {
 protected:
  // Messages m1..m5 with message 2 deleted: a chain of four and a free frame.
  void SetUp() override {
    AreaHandle* a = create_base(base);
    ASSERT_NE(a, nullptr);
    for (int i = 1; i <= 5; ++i) ASSERT_EQ(post(a, "m" + std::to_string(i)), 0);
    ASSERT_EQ(delete_message(a, 2), 0);
    ASSERT_EQ(close_area(a), 0);
    data = read_file(base + ".sqd");
    index = read_file(base + ".sqi");
  }
  std::uint32_t frame(std::uint32_t number) { return u32_at(index, (number - 1) * 12); }
  CheckReport check() { return check_squish_base(base); }

  Layer layer;
  TempDir dir;
  std::string base = dir.file("mail");
  std::string data, index;
};

// Overwrites one byte in place (cheaper than writing the file anew).
void poke(const std::string& path, std::size_t pos, char v) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(pos));
  f.put(v);
}

bool mentions(const std::vector<std::string>& lines, const std::string& word) {
  for (const std::string& l : lines)
    if (l.find(word) != std::string::npos) return true;
  return false;
}

TEST_F(SquishCheck, ASoundBaseHasNoProblems) {
  CheckReport r = check();
  EXPECT_TRUE(r.problems.empty()) << ::testing::PrintToString(r.problems);
  EXPECT_TRUE(r.notes.empty()) << ::testing::PrintToString(r.notes);
  EXPECT_EQ(r.messages, 4u);
  EXPECT_EQ(index.size(), 5u * 12);  // the record beyond the count is no problem
}

TEST_F(SquishCheck, EachKindOfDamageIsReported) {
  struct Case {
    const char* what;
    std::function<void(std::string& data, std::string& index)> damage;
    const char* reported;
  } cases[] = {
      {"frame id", [&](std::string& d, std::string&) { put_u32(d, frame(3), 0); }, "no frame id"},
      {"back link", [&](std::string& d, std::string&) { put_u32(d, frame(3) + at::kPrev, 256); },
       "links back"},
      {"count", [](std::string& d, std::string&) { put_u32(d, at::kCount, 3); }, "counts 3"},
      {"highest", [](std::string& d, std::string&) { put_u32(d, at::kHighest, 9); },
       "highest number"},
      {"index offset", [&](std::string&, std::string& i) { put_u32(i, 12, frame(3)); },
       "points to"},
      {"unique ids", [](std::string&, std::string& i) { put_u32(i, 12 + 4, 1); }, "unique id"},
      {"name hash", [](std::string&, std::string& i) { put_u32(i, 8, 1); }, "name hash"},
      {"short index", [](std::string&, std::string& i) { i.resize(30); }, "records for"},
      {"free frame type",
       [](std::string& d, std::string&) { put_u32(d, u32_at(d, at::kFirstFree) + at::kType, 0); },
       "not a free frame"},
      {"overlap", [&](std::string& d, std::string&) { put_u32(d, 256 + at::kFrameLength, 400); },
       "overlap"},
      {"past the end",
       [&](std::string& d, std::string&) { put_u32(d, frame(4) + at::kFrameLength, 99999); },
       "past the end of data"},
      {"loop", [&](std::string& d, std::string&) { put_u32(d, frame(3) + at::kNext, frame(2)); },
       "loop"},
      {"last frame", [&](std::string& d, std::string&) { put_u32(d, at::kLast, frame(3)); },
       "links on"},
      {"header cut", [](std::string& d, std::string&) { d.resize(100); }, "less than"},
      {"data cut short", [](std::string& d, std::string&) { d.resize(d.size() - 5); },
       "ends 5 bytes before the end of data"},
  };
  for (const Case& c : cases) {
    std::string d = data, i = index;
    c.damage(d, i);
    write_file(base + ".sqd", d);
    write_file(base + ".sqi", i);
    CheckReport r = check();
    EXPECT_TRUE(mentions(r.problems, c.reported))
        << c.what << ": " << ::testing::PrintToString(r.problems);
  }
}

TEST_F(SquishCheck, WhatAnInterruptedWriteLeavesIsANoteNotAProblem) {
  // A finished frame past the end of data, linked from the last message but
  // never counted, and the room of a frame that no chain reaches.
  const std::uint32_t end = u32_at(data, at::kEnd);
  std::string d = data;
  std::string tail = d.substr(frame(4), end - frame(4));
  put_u32(tail, at::kPrev, frame(4));
  put_u32(tail, at::kNext, 0);
  d += tail;
  put_u32(d, frame(4) + at::kNext, end);
  put_u32(d, at::kFirstFree, 0);
  put_u32(d, at::kLastFree, 0);
  write_file(base + ".sqd", d);
  CheckReport r = check();
  EXPECT_TRUE(r.problems.empty()) << ::testing::PrintToString(r.problems);
  EXPECT_TRUE(mentions(r.notes, "interrupted write; readers stop at the last counted message"))
      << ::testing::PrintToString(r.notes);
  EXPECT_TRUE(mentions(r.notes, "reached by no chain")) << ::testing::PrintToString(r.notes);
}

// What a writer killed in the middle of a change leaves: a journal of the
// bytes it replaced. The check says so and looks at the base as the next
// change will leave it, and changes nothing itself.
TEST_F(SquishCheck, APendingJournalIsANoteAndTheBaseIsCheckedAsItWillBe) {
  // A disk that stops taking writes from the Nth on stops the deletion
  // half-way, and nothing can be put back: the first N that leaves the
  // files changed.
  AreaHandle* a = nullptr;
  std::string half_data = data, half_index;
  for (int n = 1; n < 50 && half_data == data; ++n) {
    write_file(base + ".sqd", data);
    write_file(base + ".sqi", index);
    std::remove((base + ".sqj").c_str());
    a = open_base(base);
    ASSERT_NE(a, nullptr);
    platform::faults::arm({platform::faults::Kind::kWrite, n, ENOSPC, false, true});
    ASSERT_NE(delete_message(a, 2), 0);
    platform::faults::disarm();
    half_data = read_file(base + ".sqd");
    half_index = read_file(base + ".sqi");
    if (half_data == data) {
      ASSERT_EQ(close_area(a), 0);
    }
  }
  ASSERT_TRUE(half_data != data);
  ASSERT_TRUE(testkit::journal_pending(base));

  CheckReport r = check();
  EXPECT_TRUE(r.problems.empty()) << ::testing::PrintToString(r.problems);
  EXPECT_TRUE(mentions(r.notes, "left a journal")) << ::testing::PrintToString(r.notes);
  EXPECT_EQ(r.messages, 4u);
  EXPECT_EQ(read_file(base + ".sqd"), half_data);
  EXPECT_EQ(read_file(base + ".sqi"), half_index);
  EXPECT_TRUE(squish_journal_pending(base));

  ASSERT_EQ(close_area(a), 0);  // its header update is the next change
  EXPECT_FALSE(squish_journal_pending(base));
  EXPECT_EQ(read_file(base + ".sqd"), data);
  EXPECT_EQ(read_file(base + ".sqi"), index);
}

// A writer holds the lock while the base is between two sound states: the
// check waits for it rather than read such a state.
// The walk reads the data file in large pieces: the number of reads does
// not grow with the number of messages, and the report stays the same.
TEST_F(SquishCheck, TheReadsDoNotGrowWithTheMessages) {
  AreaHandle* a = open_base(base);
  ASSERT_NE(a, nullptr);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(post(a, "more " + std::to_string(i)), 0);
  ASSERT_EQ(close_area(a), 0);
  platform::faults::disarm();
  CheckReport r = check();
  const int reads = platform::faults::calls(platform::faults::Kind::kRead);
  EXPECT_TRUE(r.problems.empty()) << ::testing::PrintToString(r.problems);
  EXPECT_EQ(r.messages, 304u);
  EXPECT_LE(reads, 10);
}

TEST_F(SquishCheck, TheCheckWaitsForAWriterToLetGo) {
  auto holder = platform::File::open(base + ".sqd", platform::OpenMode::kReadWrite);
  ASSERT_TRUE(holder.ok());
  ASSERT_TRUE(holder->lock(0, 1).ok());
  ASSERT_TRUE(platform::faults::parse("lockwait:50"));
  CheckReport r = check();
  EXPECT_EQ(r.problems,
            std::vector<std::string>{"another program kept the base locked; it was not checked"});
  ASSERT_TRUE(holder->unlock(0, 1).ok());
  r = check();
  platform::faults::disarm();
  EXPECT_TRUE(r.problems.empty()) << ::testing::PrintToString(r.problems);
}

// Whatever one byte of the data file holds, the walk ends; and when a byte
// of the base header or of a frame header leaves it finding nothing wrong,
// the layer can indeed read every message.
TEST_F(SquishCheck, AnyByteOfDamageIsFoundOrHarmless) {
  std::vector<bool> structural(data.size(), false);
  for (std::size_t i = 0; i < 256; ++i) structural[i] = true;
  for (std::uint32_t f = u32_at(data, at::kFirst); f != 0; f = u32_at(data, f + at::kNext))
    for (std::size_t i = 0; i < 28; ++i) structural[f + i] = true;
  for (std::uint32_t f = u32_at(data, at::kFirstFree), i = 0; i < 28; ++i) structural[f + i] = true;
  for (std::size_t pos = 0; pos < data.size(); ++pos) {
    for (char v : {'\x00', '\xFF'}) {
      poke(base + ".sqd", pos, v);
      const bool found = !check().problems.empty();
      if (found || !structural[pos]) {
        poke(base + ".sqd", pos, data[pos]);
        continue;
      }
      AreaHandle* a = open_base(base);
      ASSERT_NE(a, nullptr) << "data byte " << pos;
      for (std::uint32_t n = 1; n <= a->message_count; ++n) {
        const std::string text = text_of(a, n);
        EXPECT_TRUE(text != "<none>" && text != "<unreadable>") << "data byte " << pos;
      }
      ASSERT_EQ(close_area(a), 0);
      write_file(base + ".sqd", data);
    }
  }
  write_file(base + ".sqd", data);
  for (std::size_t pos = 0; pos < 4 * 12; ++pos) {  // the records of the four messages
    std::string i = index;
    i[pos] = '\xFF';
    write_file(base + ".sqi", i);
    EXPECT_FALSE(check().problems.empty()) << "index byte " << pos;
  }
}

}  // namespace
}  // namespace msgbase

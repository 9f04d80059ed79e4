// The journal's text: what is written reads back, and a journal that is not
// whole names nothing.
#include "hangstat/log_journal.h"

#include <gtest/gtest.h>

namespace hangstat {
namespace {

// Builds one fixed journal that both tests turn into text and parse again, first whole, then cut
// short or altered.
Journal Sample() {
  Journal j;
  j.table = {"", {64768, 1234567}, 188};
  j.checksum = Checksum("\"Ann Lee\",2,0,0,0,0,0,0\r\n");
  // The second entry has a space in its name and a size of 0, and both must survive the reading
  // back.
  j.logs = {{"LOGS\\MAX0601.LOG", {64768, 42}, 2695}, {"C:\\BBS\\Door Log.TXT", {1, 2}, 0}};
  return j;
}

TEST(Journal, ReadsBackWhatIsWritten) {
  const std::string text = JournalText(Sample());
  auto back = ParseJournal(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->table.id, Sample().table.id);
  EXPECT_EQ(back->table.size, 188u);
  EXPECT_EQ(back->checksum, Sample().checksum);
  ASSERT_EQ(back->logs.size(), 2u);
  EXPECT_EQ(back->logs[1].name, "C:\\BBS\\Door Log.TXT");
  EXPECT_EQ(back->logs[0].id, (platform::FileId{64768, 42}));
  EXPECT_EQ(back->logs[0].size, 2695u);
}

TEST(Journal, AnythingButTheWholeTextNamesNothing) {
  const std::string text = JournalText(Sample());
  // The last cut drops a single byte, so even a text lacking only its final character must be
  // refused.
  for (std::size_t cut = 0; cut < text.size(); ++cut)
    EXPECT_FALSE(ParseJournal(text.substr(0, cut)).has_value()) << cut;
  // In order: an entry after the end, a changed 18-character heading, a letter in a number, and a
  // size run into the name (2695LOGS) for want of a space.
  const std::string bad[] = {
      text + "LOG 1 2 3 late\r\n",
      "HANGSTAT JOURNAL 2" + text.substr(18),
      std::string(text).replace(text.find("TABLE 64768"), 11, "TABLE x4768"),
      std::string(text).replace(text.find("LOG 64768 42 2695 "), 18, "LOG 64768 42 2695"),
  };
  for (const std::string& t : bad) EXPECT_FALSE(ParseJournal(t).has_value()) << t;
}

}  // namespace
}  // namespace hangstat

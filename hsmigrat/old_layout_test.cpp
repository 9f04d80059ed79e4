// Tests of reading the 1.0x statistics file and telling it from the current one.
#include "hsmigrat/old_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "hsmigrat/new_layout.h"
#include "testsupport/testsupport.h"

namespace hsmigrat {
namespace {

using Records = std::vector<std::pair<std::string, long>>;

// The old file holding `bytes`, read as the tool reads it.
OldFile ReadBytes(const std::string& bytes) {
  testsupport::TempDir dir;
  testsupport::write_file(dir.file("HANGSTAT.DAT"), bytes);
  auto in = platform::TextReader::open(dir.file("HANGSTAT.DAT"));
  EXPECT_TRUE(in.ok());
  return ReadOldFile(*in);
}

Records Read(const std::string& bytes) {
  OldFile file = ReadBytes(bytes);
  EXPECT_TRUE(file.status.ok()) << file.status.message();
  Records out;
  for (const OldRecord& r : file.records) out.emplace_back(r.name, r.drops);
  return out;
}

// A comma and a line end separate items alike, which is why a record may span two lines. Blanks
// inside quotes belong to the name, as in "Ann ", while those after an unquoted name are dropped.
TEST(ReadOldFile, ItemRules) {
  struct Case {
    const char* what;
    std::string bytes;
    Records want;
  } cases[] = {
      {"plain lines", "\"Ann Lee\",5\r\n\"Bob Roe\",0\r\n", {{"Ann Lee", 5}, {"Bob Roe", 0}}},
      {"comma inside quotes", "\"Doe, John\",3\r\n", {{"Doe, John", 3}}},
      {"blanks around items", "  \"Ann \" , 5  \r\n", {{"Ann ", 5}}},
      {"unquoted name, trailing blanks dropped", "Ann Lee   ,7\r\n", {{"Ann Lee", 7}}},
      {"record over two lines", "\"Ann\"\r\n12\r\n\"Bob\",1\r\n", {{"Ann", 12}, {"Bob", 1}}},
      {"LF and lone CR line ends",
       "\"Ann\",1\n\"Bob\",2\r\"Cy\",3",
       {{"Ann", 1}, {"Bob", 2}, {"Cy", 3}}},
      {"number ends at a blank", "\"Ann\",4 \r\n", {{"Ann", 4}}},
      {"empty count reads 0", "\"Ann\",\r\n\"Bob\",2\r\n", {{"Ann", 0}, {"Bob", 2}}},
      {"signs", "\"Ann\",-2\r\n\"Bob\",+3\r\n", {{"Ann", -2}, {"Bob", 3}}},
      {"quote inside an unquoted name dropped", "Ann \"X\" Lee,1\r\n", {{"Ann X Lee", 1}}},
      {"empty file", "", {}},
      {"Ctrl-Z where a record would begin ends the file",
       "\"Ann\",1\r\n\x1A\"Bob\",2\r\n",
       {{"Ann", 1}}},
      {"Ctrl-Z after blanks", "\"Ann\",1\r\n  \x1A", {{"Ann", 1}}},
      {"Ctrl-Z inside a quoted name is a byte of it", "\"A\x1A\",1\r\n\x1A", {{"A\x1A", 1}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Read(c.bytes), c.want) << c.what;
}

TEST(ReadOldFile, RecordCutShortFailsWithReadPastEnd) {
  // The first input fails on its extra line end: it reads as an empty name, and the file ends
  // before a count. The last has blanks alone after the record, which start another one. By
  // contrast "Ann", followed by a line end is whole, with count 0.
  for (std::string bytes :
       {"\"Ann\",5\r\n\r\n", "\"Ann\"", "\"Ann\",", "\"Ann\",5\r\n\"Bob", "\"Ann\",5\r\n  "}) {
    EXPECT_EQ(ReadBytes(bytes).status.code, platform::kReadPastEnd) << bytes;
  }
}

TEST(ReadOldFile, CountThatIsNoOldCountIsFlagged) {
  // 3x and 1.5 leave bytes after the parsed digits, +-1 is refused for its second sign, and 32768
  // and -32769 lie one outside the 16-bit range.
  for (std::string count : {"abc", "3x", "1.5", "32768", "-32769", "+-1", "-"}) {
    OldFile file = ReadBytes("\"Ann\",1\r\n\"Bob\"," + count + "\r\n");
    ASSERT_TRUE(file.status.ok()) << count;
    EXPECT_EQ(file.badCount, 2u) << count;
  }
  OldFile edges = ReadBytes("\"Ann\",32767\r\n\"Bob\",-32768\r\n");
  ASSERT_TRUE(edges.status.ok());
  EXPECT_EQ(edges.badCount, 0u);
}

TEST(ReadOldFile, AtMost5001Records) {
  std::string bytes;
  for (std::size_t i = 0; i < kMaxRecords; ++i) bytes += "\"U" + std::to_string(i) + "\",1\r\n";
  OldFile full = ReadBytes(bytes);
  ASSERT_TRUE(full.status.ok());
  EXPECT_FALSE(full.tooMany);
  EXPECT_EQ(full.records.size(), kMaxRecords);

  // The limit is tested once a further record has been read whole, so it takes record 5002 to set
  // tooMany.
  OldFile over = ReadBytes(bytes + "\"One more\",1\r\n");
  ASSERT_TRUE(over.status.ok());
  EXPECT_TRUE(over.tooMany);
}

TEST(HasCurrentLayout, CountsCommasOutsideQuotesPerLine) {
  struct Case {
    std::string bytes;
    bool current;
  } cases[] = {
      {"", false},
      {"\"Ann\",5\r\n\"Bob\",0\r\n", false},
      {"\"Doe, John, Jr\",5\r\n", false},
      {"\"Ann\",\r\n5,\r\n", false},  // one item and a comma on each line
      {"\"Ann\",5,0,0,0,0,0,0\r\n", true},
      {"\"Ann\",5\r\n\"Bob\",1,2\r\n", true},
      {"\"Ann\",5\n\"Bob\",1,2", true},
      {"\"Ann,5\r\n\"Bob\",1,2\r\n", true},  // an open quote ends with its line
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HasCurrentLayout(c.bytes), c.current) << c.bytes;
    // Some of these inputs end in a failed read, such as the lone 2 left after "Bob",1, which
    // reads as a name without a count. The status is not checked here, as currentLayout is set
    // even then.
    EXPECT_EQ(ReadBytes(c.bytes).currentLayout, c.current) << c.bytes;
  }
}

TEST(ReadOldFile, LongItemsKeepTheirFirstBytes) {
  // Bytes past the limit are taken but not kept, so the closing quote and the count after it are
  // still found.
  const std::string name(platform::kKeepBytes + 100, 'n');
  // The number ends at the first blank and the other blanks are passed over unstored, so the count
  // is still 7.
  const std::string digits = "7" + std::string(platform::kKeepBytes + 100, ' ') + "\r\n";
  EXPECT_EQ(Read("\"" + name + "\",3\r\n\"Bob\"," + digits),
            (Records{{name.substr(0, platform::kKeepBytes), 3}, {"Bob", 7}}));
}

TEST(NewLayoutOf, SevenCountsPerLine) {
  std::vector<OldRecord> records{{"Ann Lee", 5}, {"Doe, John", 0}, {"Neg", -4}};
  // Each line has seven commas outside quotes, over the one that an old line may hold; the comma
  // in Doe, John is quoted and does not count.
  EXPECT_EQ(
      NewLayoutOf(records),
      "\"Ann Lee\",5,0,0,0,0,0,0\r\n\"Doe, John\",0,0,0,0,0,0,0\r\n\"Neg\",-4,0,0,0,0,0,0\r\n");
  // What was written is read by the current layout's rules as one record per line.
  EXPECT_TRUE(HasCurrentLayout(NewLayoutOf(records)));
}

}  // namespace
}  // namespace hsmigrat

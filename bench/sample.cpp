// Realistic sample data for the benchmarks.
#include "bench/sample.h"

#include <cstdio>
#include <cstring>

#include "platform/fields.h"

namespace bench {

namespace {

// UserName indexes both name tables modulo 80, so each needs exactly 80 entries: a shorter list
// would leave null pointers, and a repeated name would make two users share a name.
constexpr const char* kFirst[80] = {
    "Ann",  "Bob", "Carol", "Dave",  "Ed",    "Fay",    "Gus",   "Hal",  "Ida",  "Jack",
    "Kim",  "Leo", "Mary",  "Ned",   "Olga",  "Pete",   "Quinn", "Rita", "Sam",  "Tina",
    "Uma",  "Vic", "Walt",  "Xena",  "Yves",  "Zoe",    "Abe",   "Beth", "Carl", "Dora",
    "Eli",  "Flo", "Gail",  "Hank",  "Iris",  "Joe",    "Kurt",  "Lena", "Mike", "Nina",
    "Otto", "Pam", "Ray",   "Sue",   "Tom",   "Ursula", "Vera",  "Wes",  "Yan",  "Zack",
    "Alan", "Bea", "Chuck", "Dee",   "Earl",  "Fred",   "Greta", "Herb", "Inga", "Jim",
    "Karl", "Lou", "Max",   "Nora",  "Oscar", "Paul",   "Rose",  "Stan", "Ted",  "Val",
    "Will", "Ada", "Bert",  "Cliff", "Doug",  "Erin",   "Frank", "Glen", "Hugo", "Ivan"};

constexpr const char* kLast[80] = {
    "Lee",     "Smith",   "King",     "Jones",   "Brown",  "Wong",     "Miller",   "Davis",
    "Garcia",  "Wilson",  "Moore",    "Taylor",  "Thomas", "White",    "Harris",   "Martin",
    "Clark",   "Lewis",   "Walker",   "Hall",    "Allen",  "Young",    "Wright",   "Scott",
    "Green",   "Baker",   "Adams",    "Nelson",  "Hill",   "Ramirez",  "Campbell", "Mitchell",
    "Roberts", "Carter",  "Phillips", "Evans",   "Turner", "Torres",   "Parker",   "Collins",
    "Edwards", "Stewart", "Flores",   "Morris",  "Nguyen", "Murphy",   "Rivera",   "Cook",
    "Rogers",  "Morgan",  "Peterson", "Cooper",  "Reed",   "Bailey",   "Bell",     "Gomez",
    "Kelly",   "Howard",  "Ward",     "Cox",     "Diaz",   "Richards", "Wood",     "Watson",
    "Brooks",  "Bennett", "Gray",     "James",   "Reyes",  "Cruz",     "Hughes",   "Price",
    "Myers",   "Long",    "Foster",   "Sanders", "Ross",   "Morales",  "Powell",   "Sullivan"};

// The count is taken with sizeof, so words may be added, but any change gives different text for
// the same seed.
constexpr const char* kWords[] = {
    "the",     "board",   "message", "file",     "area",   "modem",  "node",    "echo",
    "sysop",   "call",    "upload",  "netmail",  "please", "thanks", "new",     "version",
    "door",    "archive", "line",    "night",    "again",  "reply",  "meeting", "weekend",
    "problem", "works",   "fine",    "download", "list",   "today",  "about",   "with"};

using platform::set_field;

}  // namespace

std::string UserName(unsigned i) {
  // The first name changes fastest: 0 is Ann Lee, 79 Ivan Lee, 80 Ann Smith, and 6400 is Ann Lee
  // again.
  return std::string(kFirst[i % 80]) + " " + kLast[(i / 80) % 80];
}

std::string MessageText(Random& rnd, unsigned bytes) {
  std::string text;
  std::string line;
  // The 60 leaves room for the 56 bytes of closing lines. Whole lines are added, so 1024 asked for
  // gives 1020 to 1103 bytes, and 60 or less gives the closing lines alone.
  while (text.size() + 60 < bytes) {
    line.clear();
    // A target of 40 to 74; the word that reaches it is kept whole, so a line can run to 82
    // characters.
    const unsigned width = 40 + rnd.below(35);
    while (line.size() < width) {
      if (!line.empty()) line += ' ';
      line += kWords[rnd.below(sizeof kWords / sizeof kWords[0])];
    }
    text += line;
    text += '\r';
    if (rnd.below(6) == 0) text += '\r';  // paragraphs
  }
  text += "\r--- Quiller v2.1\r * Origin: The Bench Board (1:234/56)\r";
  return text;
}

// Draws from rnd in a fixed order (recipient, node, text), so a message depends on the seed and on
// the fills before it; reordering the draws changes the later ones too.
void SampleMessage::fill(Random& rnd, unsigned i) {
  header = msgbase::MsgHeader{};
  header.attributes = msgbase::ATTR_PRIVATE | msgbase::ATTR_LOCAL;
  set_field(header.from, sizeof header.from, "Bench Sysop");
  set_field(header.to, sizeof header.to, UserName(rnd.below(kLogUsers)));
  set_field(header.subject, sizeof header.subject, "Message number " + std::to_string(i + 1));
  header.orig = {1, 234, 56, 0};
  header.dest = {1, 234, static_cast<std::uint16_t>(1 + rnd.below(200)), 0};
  // 1 June 1996, 20:14:12, moving on a few minutes per message.
  const unsigned minutes = 20 * 60 + 14 + i * 7;
  // DOS date with the year counted from 1980, hence 16. The day stays fixed while the time wraps:
  // i = 32 is 23:58, i = 33 is 00:05 on the same date.
  header.written.date = static_cast<std::uint16_t>((16 << 9) | (6 << 5) | 1);
  // Seconds are stored in units of two, so the 6 matches the 12 written out in fts_date.
  header.written.time =
      static_cast<std::uint16_t>((((minutes / 60) % 24) << 11) | ((minutes % 60) << 5) | 6);
  header.arrived = header.written;
  std::snprintf(header.fts_date, sizeof header.fts_date, "01 Jun 96  %02u:%02u:12",
                (minutes / 60) % 24, minutes % 60);
  text = MessageText(rnd, 1024);
  char msgid[64];
  // Adding i keeps the serials distinct, from 31a2b000 for message 0 to 31a2b3ff for message 1023.
  std::snprintf(msgid, sizeof msgid, "\x01MSGID: 1:234/56 %08x", 0x31a2b000u + i);
  control = std::string(msgid) + "\x01PID: Quiller v2.1";
}

bool WriteSample(msgbase::AreaHandle* area, const SampleMessage& m) {
  msgbase::MsgHandle* msg = msgbase::open_message(area, msgbase::OPEN_CREATE, 0);
  if (!msg) return false;
  const auto length = static_cast<std::uint32_t>(m.text.size());
  const bool written =
      msgbase::write_message(msg, 0, &m.header, m.text.c_str(), length, length,
                             static_cast<std::uint32_t>(m.control.size()), m.control.c_str()) == 0;
  // The close stands left of && so that it also runs after a failed write; success needs both.
  return msgbase::close_message(msg) == 0 && written;
}

}  // namespace bench

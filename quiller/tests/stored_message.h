// Test helpers: running the poster in a scratch area and reading back the
// *.MSG file it wrote, field by field at the stored offsets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"

namespace quiller::test {

inline const std::string kBanner =
    "\nQuiller v2.1\nPosts one message into a *.MSG area or a Squish base\n";

inline testsupport::RunResult quiller(const std::vector<std::string>& args, const std::string& cwd,
                                      const std::map<std::string, std::string>& env = {}) {
  return testsupport::run(testsupport::program("quiller"), args, cwd, env);
}

// The fault-injecting build, armed through PLATFORM_FAULTS.
inline testsupport::RunResult quiller_with_fault(const std::vector<std::string>& args,
                                                 const std::string& cwd, const std::string& plan) {
  return testsupport::run(testsupport::test_program("quiller"), args, cwd,
                          {{"PLATFORM_FAULTS", plan}});
}

inline std::uint16_t u16_at(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}

// A fixed text field up to its first NUL.
inline std::string text_at(const std::string& b, std::size_t at, std::size_t width) {
  std::string s = b.substr(at, width);
  return s.substr(0, s.find('\0'));
}

struct StoredMessage {
  std::string from, to, subject, date;
  std::uint16_t timesRead = 0, destNode = 0, origNode = 0, cost = 0, origNet = 0, destNet = 0;
  std::uint16_t writtenDate = 0, writtenTime = 0, arrivedDate = 0, arrivedTime = 0;
  std::uint16_t replyTo = 0, attributes = 0, nextReply = 0;
  std::string text;  // everything after the 190-byte header
};

inline StoredMessage decode_stored(const std::string& b) {
  StoredMessage m;
  if (b.size() < 190) return m;
  m.from = text_at(b, 0, 36);
  m.to = text_at(b, 36, 36);
  m.subject = text_at(b, 72, 72);
  m.date = text_at(b, 144, 20);
  m.timesRead = u16_at(b, 164);
  m.destNode = u16_at(b, 166);
  m.origNode = u16_at(b, 168);
  m.cost = u16_at(b, 170);
  m.origNet = u16_at(b, 172);
  m.destNet = u16_at(b, 174);
  m.writtenDate = u16_at(b, 176);
  m.writtenTime = u16_at(b, 178);
  m.arrivedDate = u16_at(b, 180);
  m.arrivedTime = u16_at(b, 182);
  m.replyTo = u16_at(b, 184);
  m.attributes = u16_at(b, 186);
  m.nextReply = u16_at(b, 188);
  m.text = b.substr(190);
  return m;
}

// The text with the eight hex digits of its MSGID serial replaced by X.
inline std::string mask_serial(std::string text) {
  std::size_t at = text.find("\x01MSGID: ");
  if (at == std::string::npos) return text;
  at = text.find(' ', at + 8);
  if (at == std::string::npos || at + 9 > text.size()) return text;
  text.replace(at + 1, 8, "XXXXXXXX");
  return text;
}

// A stored message of another program, only there to take up its number.
inline std::string filler_message() {
  return std::string(200, '\0');
}

}  // namespace quiller::test

// What the trials learn about an area: every message with its unique id, a
// digest of its stored bytes, one that ignores when it was written, one of
// its text alone, and the trial token its text starts with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace reliability {

struct MessageEntry {
  std::uint32_t number = 0;
  std::uint32_t uid = 0;
  std::uint64_t digest = 0;  // header, control string and text as stored
  std::uint64_t stable = 0;  // the same without stamps, date text and MSGID serial
  std::uint64_t text_digest = 0;
  std::uint32_t text_length = 0;
  std::string token;  // after "REL " on the first text line; "-" when none
};

struct AreaListing {
  std::vector<MessageEntry> messages;
  std::uint32_t message_count = 0;  // as the area handle gives it
  std::uint32_t highest_number = 0;
  std::vector<std::string> problems;  // reads that failed or disagreed
};

// Opens an existing area (type as for open_area) and reads every message.
AreaListing list_area(const std::string& path, std::uint16_t type);

// One line per message, "number uid digest stable text-digest length
// token" (digests FNV-1a, 64 bits, in hexadecimal), then
// "count N highest H problems P" and a line per problem.
std::string format_listing(const AreaListing& listing);

}  // namespace reliability

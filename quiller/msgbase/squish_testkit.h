// Helpers for the Squish tests: a started layer, posting and reading through
// it, and raw access to the base's bytes at their stored offsets (read
// independently of the driver's own decoders).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/faults.h"
#include "quiller/msgbase/msgbase.h"
#include "testsupport/testsupport.h"

namespace msgbase::testkit {

// Stored offsets, as the base's layout gives them.
namespace at {
inline constexpr std::size_t kCount = 4, kHighest = 8, kSkip = 12, kHighWater = 16, kNextUid = 20,
                             kBaseName = 24, kFirst = 104, kLast = 108, kFirstFree = 112,
                             kLastFree = 116, kEnd = 120, kMax = 124, kFrameSize = 130;
inline constexpr std::size_t kNext = 4, kPrev = 8, kFrameLength = 12, kMsgLength = 16,
                             kCtlLength = 20, kType = 24;
}  // namespace at

// A fault plan counted from now: the counters run from the last disarm.
inline void arm_fault(const platform::faults::Plan& plan) {
  platform::faults::disarm();
  platform::faults::arm(plan);
}

struct Layer {
  Layer() { open_layer(LayerConfig{}); }
  ~Layer() { close_layer(); }
};

inline MsgHeader header_to(const std::string& to, std::uint32_t attributes = 0) {
  MsgHeader h;
  std::memcpy(h.from, "Sysop", 5);
  std::memcpy(h.to, to.data(), std::min(to.size(), sizeof h.to));
  std::memcpy(h.subject, "Notice", 6);
  h.attributes = attributes;
  return h;
}

// One message the way the poster writes it: create, a single write, close.
// 0, or the failing step's -1.
inline int post(AreaHandle* area, const std::string& text, const std::string& control = {},
                std::uint32_t number = 0, const std::string& to = "User") {
  MsgHandle* m = open_message(area, OPEN_CREATE, number);
  if (m == nullptr) return -1;
  MsgHeader h = header_to(to);
  auto len = static_cast<std::uint32_t>(text.size());
  int r = write_message(m, 0, &h, text.data(), len, len, static_cast<std::uint32_t>(control.size()),
                        control.empty() ? nullptr : control.c_str());
  close_message(m);
  return r;
}

inline AreaHandle* create_base(const std::string& path) {
  return open_area(path.c_str(), 1, AREA_TYPE_SQUISH);
}

inline AreaHandle* open_base(const std::string& path) {
  return open_area(path.c_str(), 0, AREA_TYPE_SQUISH);
}

// The text of message `number`, or "<none>" when it cannot be opened.
inline std::string text_of(AreaHandle* area, std::uint32_t number) {
  MsgHandle* m = open_message(area, OPEN_READ, number);
  if (m == nullptr) return "<none>";
  std::string text(text_length(m), '\0');
  std::uint32_t got = read_message(m, nullptr, 0, 0, text.data(), 0, nullptr);
  close_message(m);
  if (got == ALL_ONES) return "<unreadable>";
  text.resize(got);
  return text;
}

// Every message's text, by number.
inline std::vector<std::string> all_texts(AreaHandle* area) {
  std::vector<std::string> out;
  for (std::uint32_t n = 1; n <= area->message_count; ++n) out.push_back(text_of(area, n));
  return out;
}

inline std::uint32_t u32_at(const std::string& bytes, std::size_t offset) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(bytes.at(offset + i));
  return v;
}

inline std::uint16_t u16_at(const std::string& bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes.at(offset)) |
                                    (static_cast<std::uint8_t>(bytes.at(offset + 1)) << 8));
}

inline void put_u32(std::string& bytes, std::size_t offset, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes.at(offset + i) = static_cast<char>(v >> (8 * i));
}

// Changes one 32-bit field of a closed base's file in place.
inline void patch_u32(const std::string& path, std::size_t offset, std::uint32_t v) {
  std::string bytes = testsupport::read_file(path);
  put_u32(bytes, offset, v);
  testsupport::write_file(path, bytes);
}

struct Files {
  std::string data, index;
};

inline Files files_of(const std::string& base) {
  return {testsupport::read_file(base + ".sqd"), testsupport::read_file(base + ".sqi")};
}

// A journal record read from the layout, not by the driver: whether its
// check holds, and its sequence, flags and range count.
struct JournalRecord {
  bool valid = false;
  std::uint32_t version = 0, sequence = 0, flags = 0, ranges = 0;
};

inline JournalRecord journal_record_at(const std::string& j, std::size_t at) {
  JournalRecord r;
  if (j.size() < at + 32 || j.compare(at, 4, "SQJR") != 0) return r;
  const std::uint32_t body = u32_at(j, at + 16);
  if (j.size() < at + 32 + std::uint64_t{body}) return r;
  std::uint64_t h = 0xCBF29CE484222325u;
  auto fold = [&h](const char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(p[i])) * 0x100000001B3u;
  };
  fold(j.data() + at, 24);
  fold(j.data() + at + 32, body);
  r.valid = h == (std::uint64_t{u32_at(j, at + 24)} | std::uint64_t{u32_at(j, at + 28)} << 32);
  r.version = u32_at(j, at + 4) & 0xFFFFu;
  r.sequence = u32_at(j, at + 8);
  r.ranges = u32_at(j, at + 12);
  r.flags = r.version == 2 ? u32_at(j, at + 20) : 0;
  return r;
}

// The second place of a journal of two, and the flags of its records.
inline constexpr std::size_t kJournalSlot = 64u << 10;
inline constexpr std::uint32_t kSlotFlag = 1, kRetiredFlag = 2;

// The record that counts: the only one of an old journal, else the newest
// valid one of the two places.
inline JournalRecord newest_journal_record(const std::string& j) {
  JournalRecord first = journal_record_at(j, 0);
  if (first.version != 2) return first;
  JournalRecord second = journal_record_at(j, kJournalSlot);
  if (!first.valid || (first.flags & kSlotFlag) != 0) first.valid = false;
  if (second.version != 2 || (second.flags & kSlotFlag) != 1) second.valid = false;
  if (second.valid && (!first.valid || second.sequence > first.sequence)) return second;
  return first;
}

// Whether the base's journal names a change still pending: a valid record
// of ours that has ranges and is no finished mark (the file stays between
// changes; a finished mark may carry uncommitted index bytes).
inline bool record_pending(const std::string& j) {
  const JournalRecord r = newest_journal_record(j);
  return r.valid && r.ranges != 0 && (r.flags & kRetiredFlag) == 0;
}

inline bool journal_pending(const std::string& base) {
  return record_pending(testsupport::read_file(base + ".sqj"));
}

}  // namespace msgbase::testkit

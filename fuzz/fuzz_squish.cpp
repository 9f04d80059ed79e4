// A Squish base made of any bytes: checked, opened, walked forwards and
// backwards, read message by message and by number, closed, read the same
// locked for reading as unlocked; and when the
// check finds it sound, posted into as the poster does (or, when its next
// unique id is the last one, refused a post with nothing written).
//
// Input: a 16-bit little-endian length n, n bytes of index file, then the
// data file.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_msgbase.h"
#include "fuzz/fuzz_support.h"
#include "quiller/msgbase/msgbase.h"
#include "quiller/msgbase/squish_check.h"
#include "testsupport/post_message.h"

namespace {

using namespace msgbase;

// Walks are bounded: a damaged chain may run in a circle.
constexpr int kMaxSteps = 300;
// Hostile frames claim lengths of gigabytes; reads ask for at most this.
constexpr std::uint32_t kMaxRead = 1 << 16;

struct Walk {
  unsigned long opened = 0;
  bool read_failed = false;
};

// Reads an open message the ways a reader does: header alone, control and
// text together, then the text from its middle.
void read_open_message(MsgHandle* msg, Walk& walk) {
  MsgHeader header;
  const std::uint32_t header_only = read_message(msg, &header, 0, 0, nullptr, 0, nullptr);
  if (header_only == ALL_ONES) {
    walk.read_failed = true;  // a frame cut short by the end of the file
    return;
  }
  FUZZ_CHECK(header_only == 0);
  fuzz::check_read_header(header);

  const std::uint32_t text_size = text_length(msg);
  const std::uint32_t room = std::min(text_size, kMaxRead - 1) + 1;
  const std::uint32_t control_room = std::min(control_length(msg), kMaxRead) + 1;
  std::unique_ptr<char[]> text(new char[room]);
  std::unique_ptr<char[]> control(new char[control_room]);
  std::uint32_t got = read_message(msg, nullptr, 0, room, text.get(), control_room, control.get());
  if (got == ALL_ONES) {
    walk.read_failed = true;
    return;
  }
  FUZZ_CHECK(got <= room && got <= text_size);
  FUZZ_CHECK(get_text_position(msg) == got);

  const std::uint32_t middle = text_size / 2;
  got = read_message(msg, nullptr, middle, room, text.get(), 0, nullptr);
  if (got == ALL_ONES) {
    walk.read_failed = true;
    return;
  }
  FUZZ_CHECK(got <= text_size - middle);
  FUZZ_CHECK(set_text_position(msg, 0) == 0 && get_text_position(msg) == 0);
}

bool open_read_close(AreaHandle* area, std::uint32_t number, Walk& walk) {
  MsgHandle* msg = open_message(area, OPEN_READ, number);
  if (msg == nullptr) return false;
  ++walk.opened;
  read_open_message(msg, walk);
  FUZZ_CHECK(close_message(msg) == 0);
  return true;
}

// The whole read session; the forward walk's figures.
Walk read_base(const std::string& base) {
  Walk forward;
  AreaHandle* area = open_area(base.c_str(), 0, AREA_TYPE_SQUISH);
  if (area == nullptr) return forward;
  FUZZ_CHECK(area->current_number == 0);

  for (int step = 0; step < kMaxSteps && open_read_close(area, NUMBER_NEXT, forward); ++step) {
  }
  Walk other;
  for (int step = 0; step < kMaxSteps && open_read_close(area, NUMBER_PREVIOUS, other); ++step) {
  }
  const std::uint32_t count = area->message_count;
  for (std::uint32_t n : {1u, 2u, count / 2, count, count + 1}) open_read_close(area, n, other);

  for (std::uint32_t n : {1u, count}) {
    std::uint32_t uid = number_to_uid(area, n);
    for (std::uint16_t mode : {UID_EXACT, UID_AT_OR_ABOVE, UID_AT_OR_BELOW})
      uid_to_number(area, uid, mode);
  }
  get_high_water(area);
  if (lock_area(area) == 0) {
    uid_to_number(area, 1, UID_AT_OR_ABOVE);
    FUZZ_CHECK(unlock_area(area) == 0);
  }
  FUZZ_CHECK(close_area(area) == 0);
  return forward;
}

// Everything a walk forwards and a few opens by number deliver, failures
// included, as one text.
std::string trace_walk(AreaHandle* area) {
  std::string out;
  auto add = [&out](const void* p, std::size_t n) {
    out.append(static_cast<const char*>(p), n);
  };
  auto visit = [&](std::uint32_t number) {
    MsgHandle* msg = open_message(area, OPEN_READ, number);
    out += std::to_string(msg ? 0 : msgbase_error) + "@" + std::to_string(area->current_number);
    if (msg == nullptr) return false;
    MsgHeader h;
    const std::uint32_t room = std::min(text_length(msg), kMaxRead - 1) + 1;
    std::string text(room, '\0'), control(std::min(control_length(msg), kMaxRead) + 1, '\0');
    std::uint32_t got = read_message(msg, &h, 0, room, text.data(),
                                     static_cast<std::uint32_t>(control.size()), control.data());
    out += ":" + std::to_string(got) + ":";
    if (got != ALL_ONES) {
      std::uint8_t stored[MSG_HEADER_SIZE];
      encode_header(h, stored);
      add(stored, sizeof stored);
      add(text.data(), std::min(got, room));
      add(control.data(), control.size());
    }
    got = read_message(msg, nullptr, text_length(msg) / 2, room, text.data(), 0, nullptr);
    out += ":" + std::to_string(got) + ":" + std::to_string(number_to_uid(area, area->current_number));
    if (got != ALL_ONES) add(text.data(), std::min(got, room));
    close_message(msg);
    return true;
  };
  for (int step = 0; step < kMaxSteps && visit(NUMBER_NEXT); ++step) {
  }
  for (std::uint32_t n : {1u, area->message_count / 2, area->message_count}) visit(n);
  return out;
}

// Read through the read-ahead window while locked for reading, a base of any
// bytes gives exactly what it gives read call by call.
void compare_locked_walk(const std::string& base) {
  AreaHandle* plain = open_area_for_reading(base.c_str(), AREA_TYPE_SQUISH);
  if (plain == nullptr) return;
  const std::string want = trace_walk(plain);
  FUZZ_CHECK(close_area(plain) == 0);
  AreaHandle* locked = open_area_for_reading(base.c_str(), AREA_TYPE_SQUISH);
  FUZZ_CHECK(locked != nullptr);
  FUZZ_CHECK(lock_area(locked) == 0);
  FUZZ_CHECK(trace_walk(locked) == want);
  FUZZ_CHECK(close_area(locked) == 0);
}

std::uint32_t u32_at(std::string_view bytes, std::size_t at) {
  if (bytes.size() < at + 4) return 0;
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(bytes[at + i]);
  return v;
}

// Posts one message as the poster does, then reads it back as the last one.
void post_and_read_back(const std::string& base) {
  MsgHeader header;
  std::strcpy(header.from, "Sysop");
  std::strcpy(header.to, "Ann Lee");
  std::strcpy(header.subject, "Carrier Drops");
  const std::string text = "Hello Ann,\r\rthree drops this week.\r";
  const std::string control = "\x01MSGID: 1:234/5 1a2b3c4d";

  AreaHandle* area = open_area(base.c_str(), 0, AREA_TYPE_SQUISH);
  FUZZ_CHECK(area != nullptr);
  FUZZ_CHECK(testsupport::post_message(area, header, control, text));
  const auto length = static_cast<std::uint32_t>(text.size());
  const std::uint32_t last = area->message_count;
  FUZZ_CHECK(close_area(area) == 0);

  area = open_area(base.c_str(), 0, AREA_TYPE_SQUISH);
  FUZZ_CHECK(area != nullptr);
  MsgHandle* msg = open_message(area, OPEN_READ, last);
  FUZZ_CHECK(msg != nullptr);
  MsgHeader back;
  char got_text[64] = {};
  char got_control[64] = {};
  FUZZ_CHECK(read_message(msg, &back, 0, sizeof got_text, got_text, sizeof got_control,
                          got_control) == length);
  FUZZ_CHECK(std::string(got_text, length) == text && control == got_control);
  FUZZ_CHECK(std::strcmp(back.to, header.to) == 0 && std::strcmp(back.from, header.from) == 0);
  FUZZ_CHECK(close_message(msg) == 0);
  FUZZ_CHECK(close_area(area) == 0);
}

// A post that must be refused: it fails and leaves both files as they were.
void refused_untouched(const std::string& base) {
  const std::string data = fuzz::read_file(base + ".sqd");
  const std::string index = fuzz::read_file(base + ".sqi");
  MsgHeader header;
  std::strcpy(header.from, "Sysop");
  std::strcpy(header.to, "Ann Lee");
  AreaHandle* area = open_area(base.c_str(), 0, AREA_TYPE_SQUISH);
  FUZZ_CHECK(area != nullptr);
  FUZZ_CHECK(!testsupport::post_message(area, header, {}, "Hello Ann,\r"));
  FUZZ_CHECK(close_area(area) == 0);
  FUZZ_CHECK(fuzz::read_file(base + ".sqd") == data && fuzz::read_file(base + ".sqi") == index);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::setup(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::on_input(data, size);
  if (size < 2) return 0;
  const std::string_view bytes = fuzz::bytes_of(data + 2, size - 2);
  const std::size_t index_size = std::min<std::size_t>(data[0] | data[1] << 8, bytes.size());
  const std::string_view data_file = bytes.substr(index_size);
  fuzz::write_file("base.sqi", bytes.substr(0, index_size));
  const std::string base = fuzz::write_file("base.sqd", data_file);
  const std::string path = base.substr(0, base.size() - 4);
  const fuzz::InWorkDir here;

  open_layer(LayerConfig{});
  const CheckReport before = check_squish_base(path);
  compare_locked_walk(path);
  const Walk walk = read_base(path);
  if (!before.problems.empty()) {
    close_layer();
    return 0;
  }

  // A sound base: every message is reached and read, and reading and closing
  // leave it sound.
  FUZZ_CHECK(walk.opened == std::min<unsigned long>(before.messages, kMaxSteps));
  FUZZ_CHECK(!walk.read_failed);
  const CheckReport after_reading = check_squish_base(path);
  FUZZ_CHECK(after_reading.problems.empty() && after_reading.messages == before.messages);

  // A base whose next id is the last one takes no post, and keeps its bytes.
  if (u32_at(fuzz::read_file(base), 20) == ALL_ONES) {
    refused_untouched(path);
    close_layer();
    return 0;
  }

  // A post keeps it sound and adds one message, unless a message limit
  // purges the base as it goes.
  const std::uint32_t limit = u32_at(data_file, 124);
  post_and_read_back(path);
  const CheckReport after_post = check_squish_base(path);
  for (const std::string& problem : after_post.problems)
    std::fprintf(stderr, "after the post: %s\n", problem.c_str());
  FUZZ_CHECK(after_post.problems.empty());
  if (limit == 0) FUZZ_CHECK(after_post.messages == before.messages + 1);
  close_layer();
  return 0;
}

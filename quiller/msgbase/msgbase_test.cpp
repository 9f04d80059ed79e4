// The frame: layer start, dispatch by area type, and the handle tests that
// guard every operation.
#include "quiller/msgbase/msgbase.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "quiller/msgbase/squish_testkit.h"
#include "testsupport/testsupport.h"

namespace msgbase {
namespace {

using testsupport::TempDir;

// The config is handed over first and changed afterwards, so a default_zone still at 2 rather than
// 9 shows that the layer doesn't look back at the caller's struct. None of the three values given
// is 1, so the sharing of 1 is the layer's own answer.
TEST(Layer, KeepsItsOwnCopyAndAnswersSharingItself) {
  LayerConfig config{7, 2, 0};
  EXPECT_EQ(open_layer(config), 0);
  config.default_zone = 9;
  EXPECT_EQ(layer_config().default_zone, 2);
  EXPECT_EQ(layer_config().sharing, 1);
  EXPECT_EQ(close_layer(), 0);
}

TEST(OpenArea, TypeBitTwoSelectsSquishOtherwiseMsg) {
  TempDir dir;
  std::string area = dir.file("area");
  std::filesystem::create_directory(area);
  open_layer({0, 1, 0});

  // A directory of *.MSG files is no Squish base.
  msgbase_error = MB_OK;
  // The create argument is 0, so the open has to find an existing base. The error is set to MB_OK
  // just before, so the code checked next can only come from this call.
  EXPECT_EQ(open_area(area.c_str(), 0, AREA_TYPE_SQUISH), nullptr);
  EXPECT_NE(msgbase_error, MB_OK);
  EXPECT_EQ(area_exists(AREA_TYPE_SQUISH, area.c_str()), 0);

  // The echo bit travels in the same argument as the area type but is split off on opening: type
  // stays 0 for *.MSG and echo becomes 1.
  AreaHandle* a = open_area(area.c_str(), 0, AREA_TYPE_MSG | AREA_TYPE_ECHO);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->type, 0);
  EXPECT_EQ(a->echo, 1);
  EXPECT_EQ(a->header_size, 238);
  // No high-water mark has been set in this empty directory, and the field then holds ALL_ONES,
  // the same value get_high_water gives for a bad handle.
  EXPECT_EQ(a->high_water, ALL_ONES);
  EXPECT_EQ(close_area(a), 0);

  // Starts from an error on purpose: only a successful area_exists that clears msgbase_error can
  // satisfy the MB_OK check below.
  msgbase_error = MB_NOT_FOUND;
  EXPECT_EQ(area_exists(AREA_TYPE_MSG, area.c_str()), 1);
  EXPECT_EQ(msgbase_error, MB_OK);
  EXPECT_EQ(area_exists(0, dir.file("missing").c_str()), 0);
}

// Every wrapper gives its failure value with error 1 for a null handle, an
// area record without the area mark, or a message record without the message
// mark or with a bad area, and never reaches the (absent) operation table.
TEST(HandleTests, RefuseNullAndWronglyMarkedRecords) {
  AreaHandle wrong_area;
  wrong_area.id = MSG_ID;  // a message mark where the area mark belongs
  AreaHandle good_area;
  good_area.id = AREA_ID;  // marked, but with no table: must never be used
  // Each bad message record has one thing wrong. This one points at a correctly marked area, so
  // only its own mark can get it refused; orphan has the right mark, so only its area can.
  MsgHandle wrong_msg;
  wrong_msg.id = AREA_ID;
  wrong_msg.area = &good_area;
  MsgHandle orphan;
  orphan.id = MSG_ID;
  orphan.area = &wrong_area;

  using AreaCall = std::function<bool(AreaHandle*)>;
  using MsgCall = std::function<bool(MsgHandle*)>;
  // Each entry returns true when the wrapper gave its own failure value. That value differs by
  // return type: -1 for status calls, nullptr for open_message, ALL_ONES for numbers and uids.
  const std::pair<const char*, AreaCall> area_calls[] = {
      {"close_area", [](AreaHandle* a) { return close_area(a) == -1; }},
      {"open_message", [](AreaHandle* a) { return open_message(a, OPEN_CREATE, 0) == nullptr; }},
      {"delete_message", [](AreaHandle* a) { return delete_message(a, 1) == -1; }},
      {"lock_area", [](AreaHandle* a) { return lock_area(a) == -1; }},
      {"unlock_area", [](AreaHandle* a) { return unlock_area(a) == -1; }},
      {"number_to_uid", [](AreaHandle* a) { return number_to_uid(a, 1) == ALL_ONES; }},
      {"uid_to_number", [](AreaHandle* a) { return uid_to_number(a, 1, UID_EXACT) == ALL_ONES; }},
      {"get_high_water", [](AreaHandle* a) { return get_high_water(a) == ALL_ONES; }},
      {"set_high_water", [](AreaHandle* a) { return set_high_water(a, 1) == -1; }},
  };
  // The two position calls fail differently: set_text_position gives 0, while get_text_position
  // gives ALL_ONES, so a caller can't test both in the same way.
  const std::pair<const char*, MsgCall> msg_calls[] = {
      {"close_message", [](MsgHandle* m) { return close_message(m) == -1; }},
      {"read_message",
       [](MsgHandle* m) {
         return read_message(m, nullptr, 0, 0, nullptr, 0, nullptr) == ALL_ONES;
       }},
      {"write_message",
       [](MsgHandle* m) { return write_message(m, 0, nullptr, "x", 1, 1, 0, nullptr) == -1; }},
      {"set_text_position", [](MsgHandle* m) { return set_text_position(m, 5) == 0; }},
      {"get_text_position", [](MsgHandle* m) { return get_text_position(m) == ALL_ONES; }},
      {"text_length", [](MsgHandle* m) { return text_length(m) == ALL_ONES; }},
      {"control_length", [](MsgHandle* m) { return control_length(m) == ALL_ONES; }},
  };
  for (const auto& [name, call] : area_calls) {
    // The cast gives both list elements the type AreaHandle*; a bare nullptr beside &wrong_area
    // would leave the list's type undeducible.
    for (AreaHandle* a : {static_cast<AreaHandle*>(nullptr), &wrong_area}) {
      // Reset before each call, or the MB_BAD_HANDLE left by the previous one would hide a wrapper
      // that sets no error.
      msgbase_error = MB_OK;
      EXPECT_TRUE(call(a)) << name;
      EXPECT_EQ(msgbase_error, MB_BAD_HANDLE) << name;
    }
  }
  for (const auto& [name, call] : msg_calls) {
    for (MsgHandle* m : {static_cast<MsgHandle*>(nullptr), &wrong_msg, &orphan}) {
      msgbase_error = MB_OK;
      EXPECT_TRUE(call(m)) << name;
      EXPECT_EQ(msgbase_error, MB_BAD_HANDLE) << name;
    }
  }
}

// Opened for reading, an area of either kind can be read, and every change
// through it fails with MB_WRITE_FAILED, whichever step refuses it: nothing
// in the area's directory changes.
TEST(OpenAreaForReading, EveryChangeFailsOnBothDrivers) {
  using testkit::post;
  // In both cases the directory "area" holds all the files to compare: for *.MSG it is the area
  // itself, for Squish it contains the base named "mail".
  struct Driver {
    const char* what;
    std::uint16_t type;
    std::string path;  // within the area's directory below
  };
  // Builds a change that rewrites message 1 in the given mode. A refused open and a refused write
  // both come out as -1, so the table needn't know which step a driver refuses at.
  auto write_in_place = [](std::uint16_t mode) {
    return [mode](AreaHandle* a) {
      MsgHandle* m = open_message(a, mode, 1);
      if (m == nullptr) return -1;
      MsgHeader h = testkit::header_to("Someone");
      const int r = write_message(m, 0, &h, "x", 1, 1, 0, nullptr);
      const std::uint16_t why = msgbase_error;  // a close that succeeds may clear it
      close_message(m);
      msgbase_error = why;
      return r;
    };
  };
  const std::pair<const char*, std::function<int(AreaHandle*)>> changes[] = {
      {"a new message", [](AreaHandle* a) { return post(a, "new"); }},
      {"message 1 created again", [](AreaHandle* a) { return post(a, "new", {}, 1); }},
      {"message 1 opened to read and write", write_in_place(OPEN_READ_WRITE)},
      {"message 1 opened to write", write_in_place(OPEN_WRITE)},
      {"a deletion", [](AreaHandle* a) { return int{delete_message(a, 1)}; }},
      {"the high-water mark", [](AreaHandle* a) { return int{set_high_water(a, 1)}; }},
  };
  // Message numbers run from 1 to message_count inclusive. A message that fails to open ends the
  // list early, so the comparison with the expected texts fails instead of a null handle being
  // used.
  auto texts_of = [](AreaHandle* a) {
    std::vector<std::string> out;
    for (std::uint32_t n = 1; n <= a->message_count; ++n) {
      MsgHandle* m = open_message(a, OPEN_READ, n);
      if (m == nullptr) break;
      std::string text(text_length(m), '\0');
      const auto size = static_cast<std::uint32_t>(text.size());
      // The buffer is sized by text_length, then cut to the count read_message returns, so a short
      // read shows up as a shorter text.
      text.resize(read_message(m, nullptr, 0, size, text.data(), 0, nullptr));
      close_message(m);
      out.push_back(text);
    }
    return out;
  };
  testkit::Layer layer;
  for (const Driver& d :
       {Driver{"*.MSG", AREA_TYPE_MSG, "area"}, Driver{"Squish", AREA_TYPE_SQUISH, "area/mail"}}) {
    SCOPED_TRACE(d.what);
    TempDir dir;
    std::filesystem::create_directory(dir.file("area"));
    const std::string path = dir.file(d.path);
    AreaHandle* a = open_area(path.c_str(), 1, d.type);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(post(a, "m1"), 0);
    ASSERT_EQ(post(a, "m2"), 0);
    // Closed before the snapshot is taken, so that whatever the writing handle still puts on disk
    // at close counts as the starting state.
    ASSERT_EQ(close_area(a), 0);
    // Each entry joins a file's name and its contents, so a file added, removed, renamed or
    // altered makes the lists differ.
    auto files = [&] {
      std::vector<std::string> out;
      for (const std::string& name : testsupport::list_dir(dir.file("area")))
        out.push_back(name + ": " + testsupport::read_file(dir.file("area/" + name)));
      return out;
    };
    const std::vector<std::string> before = files();

    a = open_area_for_reading(path.c_str(), d.type);
    ASSERT_NE(a, nullptr);
    const std::vector<std::string> texts = texts_of(a);
    // Pins the texts to known values first; otherwise two equally empty lists could pass the
    // comparison after the changes.
    ASSERT_EQ(texts, (std::vector<std::string>{"m1", "m2"}));
    // All six changes go through the same handle in turn, so a refused one must also leave it fit
    // for the next.
    for (const auto& [what, change] : changes) {
      msgbase_error = MB_OK;
      EXPECT_EQ(change(a), -1) << what;
      EXPECT_EQ(msgbase_error, MB_WRITE_FAILED) << what;
    }
    // Reads again through the handle that refused the changes: had a refused post raised its
    // message_count from 2 to 3, or the deletion lowered it, the lists would differ even with the
    // disk untouched.
    EXPECT_EQ(texts_of(a), texts);
    ASSERT_EQ(close_area(a), 0);
    // Compared only after the close, so a write put off until close_area would be caught too.
    EXPECT_EQ(files(), before);
  }
}

}  // namespace
}  // namespace msgbase

// The frame: layer start, dispatch by area type, and the handle tests that
// guard every operation.
#include "quiller/msgbase/msgbase.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "testsupport/testsupport.h"

namespace msgbase {
namespace {

using testsupport::TempDir;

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
  EXPECT_EQ(open_area(area.c_str(), 0, AREA_TYPE_SQUISH), nullptr);
  EXPECT_NE(msgbase_error, MB_OK);
  EXPECT_EQ(area_exists(AREA_TYPE_SQUISH, area.c_str()), 0);

  AreaHandle* a = open_area(area.c_str(), 0, AREA_TYPE_MSG | AREA_TYPE_ECHO);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->type, 0);
  EXPECT_EQ(a->echo, 1);
  EXPECT_EQ(a->header_size, 238);
  EXPECT_EQ(a->high_water, ALL_ONES);
  EXPECT_EQ(close_area(a), 0);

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
  MsgHandle wrong_msg;
  wrong_msg.id = AREA_ID;
  wrong_msg.area = &good_area;
  MsgHandle orphan;
  orphan.id = MSG_ID;
  orphan.area = &wrong_area;

  using AreaCall = std::function<bool(AreaHandle*)>;
  using MsgCall = std::function<bool(MsgHandle*)>;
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
    for (AreaHandle* a : {static_cast<AreaHandle*>(nullptr), &wrong_area}) {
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

}  // namespace
}  // namespace msgbase

// Inside the *.MSG driver: its area and message records, the message-number
// list, and the file steps (naming, making, taking back) that opening,
// reading and writing messages share.
//
// A new message is written whole under a temporary name that no reader
// lists, which its writer holds locked, and only then takes its number in
// one exclusive step; a reader sees no message or the whole one. Where the
// file system has no such step the file is made under its number at once.
//
// Internal to msgbase: its drivers, checks and tests (and fuzz targets) only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file.h"
#include "quiller/msgbase/failure.h"
#include "quiller/msgbase/msgbase.h"

namespace msgbase::msg {

inline constexpr std::size_t kBasePathSize = 80;
inline constexpr std::uint32_t kLargestNumber = 0xFFFF;  // file names carry 16 bits
inline constexpr std::uint32_t kHighWaterNumber = 1;

struct MsgData {
  char base_path[kBasePathSize] = {};
  std::vector<std::uint16_t> numbers;  // ascending; area->message_count is its length
  std::uint16_t high_water_changed = 0;
  std::uint16_t open_messages = 0;
  bool read_only = false;  // opened for reading: nothing is ever written
};

struct MsgMessage : MsgHandle {
  std::uint32_t text_position = 0;
  std::uint32_t control_length = ALL_ONES;  // cached control string's length + 1
  char* control = nullptr;
  std::uint32_t message_length = ALL_ONES;  // file size - 190
  std::uint32_t kludge_size = 0;            // kludge bytes in front of the stored text
  std::uint16_t header_kludge_bytes = 0;    // INTL/FMPT/TOPT bytes this handle wrote
  std::uint32_t created_number = 0;  // a new message's number while a failed write takes it back
  std::string temp_path;             // while a new message has no number yet: its file
  platform::File file;
};

inline MsgData* data_of(AreaHandle* area) {
  return static_cast<MsgData*>(area->driver_data);
}
inline MsgMessage* message_of(MsgHandle* msg) {
  return static_cast<MsgMessage*>(msg);
}

// ---- the message-number list (msg_numbers.cpp) ------------------------------

// Rebuilds the number list from one reading of the directory, in which only
// a file the list may take, a *.msg name with a number, is sized. On failure
// the old list and count stay as they were. `highest_name` receives the
// highest number any *.msg name carries, files too short to list (a message
// still being written by another program) included.
bool scan_directory(AreaHandle* area, MsgData* d, std::uint32_t* highest_name = nullptr);
// The number's place in the list, ALL_ONES when it is not listed.
std::uint32_t find_number(const MsgData* d, std::uint32_t number);
// False only when memory runs out; a number already listed stays once.
bool insert_number(AreaHandle* area, MsgData* d, std::uint32_t number);
void forget_number(AreaHandle* area, MsgData* d, std::uint32_t number);
// Makes `*n` the area's highest number, stepping over the high-water
// message's number in an echo area; false when it no longer fits a name.
bool claim_number(AreaHandle* area, std::uint32_t* n);
// After number `*n` was found taken: reads the directory again and moves
// `*n` past every number it holds, listed or still being written, and past
// the high-water message's number in an echo area.
bool skip_taken(AreaHandle* area, MsgData* d, std::uint32_t* n);
// The number a new message will try first.
bool first_number(AreaHandle* area, std::uint32_t* number);
// The number an open asks for: the current one, the one before or after it
// (which becomes the current one), or one that is listed unless the message
// is being made (MB_NOT_FOUND).
bool resolve_number(AreaHandle* area, const MsgData* d, std::uint16_t mode, std::uint32_t* number);

// ---- files and naming (msg_files.cpp) ----------------------------------------

struct MessagePath {
  char text[kBasePathSize + 16];
};
MessagePath message_path(const MsgData* d, std::uint32_t number);

platform::OpenMode file_mode(const MsgData* d, std::uint16_t mode);
// A new message's file under a temporary name no reader lists, locked for as
// long as it is open, and the number it will try first. The leftovers of
// killed posts are removed first.
bool open_temp(AreaHandle* area, MsgData* d, platform::File* file, std::string* path,
               std::uint32_t* number);
// Closes a temporary file that will never take a number, and removes it.
void discard_temp(platform::File& file, const std::string& path);
// Gives a new message, written whole under its temporary name, the first
// free number from the one it tried.
bool name_message(MsgMessage* msg);
// A new message whose write failed is taken back whole.
void take_back(MsgMessage* msg);
// A new message that never took its number: its file goes, and so does the
// number it would have tried.
void drop_unnamed(MsgMessage* msg);

// ---- the operations: opening and closing beside the table (msg_driver.cpp),
// reading (msg_read.cpp), writing (msg_write.cpp), the mark (msg_high_water.cpp)

MsgHandle* msg_open_message(AreaHandle* area, std::uint16_t mode, std::uint32_t number);
std::int16_t msg_close_message(MsgHandle* m);
std::uint32_t msg_read_message(MsgHandle* m, MsgHeader* header, std::uint32_t offset,
                               std::uint32_t count, char* text, std::uint32_t control_size,
                               char* control);
std::int16_t msg_set_text_position(MsgHandle* m, std::uint32_t position);
std::uint32_t msg_get_text_position(MsgHandle* m);
std::uint32_t msg_text_length(MsgHandle* m);
std::uint32_t msg_control_length(MsgHandle* m);
std::uint32_t msg_number_to_uid(AreaHandle* area, std::uint32_t number);
std::uint32_t msg_uid_to_number(AreaHandle* area, std::uint32_t uid, std::uint16_t mode);
std::int16_t msg_write_message(MsgHandle* m, std::uint16_t append, const MsgHeader* header,
                               const char* text, std::uint32_t text_length, std::uint32_t,
                               std::uint32_t control_length, const char* control);
std::int16_t msg_delete_message(AreaHandle* area, std::uint32_t number);
std::uint32_t msg_get_high_water(AreaHandle* area);
std::int16_t msg_set_high_water(AreaHandle* area, std::uint32_t mark);
// The mark kept at close when it changed and message 1 may hold it.
void write_high_water(AreaHandle* area, MsgData* d);

}  // namespace msgbase::msg

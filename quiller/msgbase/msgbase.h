// The message-base layer: one interface over two kinds of message area (a
// directory of *.MSG files, a Squish base), dispatched through each area's
// own copy of its driver's operation table.
//
// Every operation reports by its return value and leaves the reason in
// msgbase_error; nothing here prints or throws. The layer owns every handle it
// returns; callers own the headers, texts and control strings they pass in.
//
// Interface of msgbase: the programs include it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace msgbase {

// ---- errors -------------------------------------------------------------

inline constexpr std::uint16_t MB_OK = 0;
inline constexpr std::uint16_t MB_BAD_HANDLE = 1;
inline constexpr std::uint16_t MB_FILE_ERROR = 2;
inline constexpr std::uint16_t MB_NO_MEMORY = 3;
inline constexpr std::uint16_t MB_WRITE_FAILED = 4;
inline constexpr std::uint16_t MB_NOT_FOUND = 5;
inline constexpr std::uint16_t MB_CHAIN_DAMAGED = 6;
inline constexpr std::uint16_t MB_MESSAGES_OPEN = 7;

// Outcome of the last layer operation.
extern std::uint16_t msgbase_error;

// ---- constants ----------------------------------------------------------

inline constexpr std::uint16_t OPEN_CREATE = 0;
inline constexpr std::uint16_t OPEN_READ = 1;
inline constexpr std::uint16_t OPEN_WRITE = 2;
inline constexpr std::uint16_t OPEN_READ_WRITE = 3;

inline constexpr std::uint32_t NUMBER_CURRENT = 0xFFFFFFFFu;   // -1
inline constexpr std::uint32_t NUMBER_PREVIOUS = 0xFFFFFFFEu;  // -2
inline constexpr std::uint32_t NUMBER_NEXT = 0xFFFFFFFDu;      // -3

inline constexpr std::uint16_t UID_EXACT = 0;
inline constexpr std::uint16_t UID_AT_OR_ABOVE = 1;
inline constexpr std::uint16_t UID_AT_OR_BELOW = 2;

inline constexpr std::uint16_t AREA_TYPE_MSG = 0x01;
inline constexpr std::uint16_t AREA_TYPE_SQUISH = 0x02;
inline constexpr std::uint16_t AREA_TYPE_ECHO = 0x80;

// Validity marks: the bytes M A 1 2 and M H 2 3, read as little-endian words.
inline constexpr std::uint32_t AREA_ID = 0x0201414Du;
inline constexpr std::uint32_t MSG_ID = 0x0302484Du;

inline constexpr std::uint32_t ALL_ONES = 0xFFFFFFFFu;

// Attribute bits.
inline constexpr std::uint32_t ATTR_PRIVATE = 0x0001;
inline constexpr std::uint32_t ATTR_CRASH = 0x0002;
inline constexpr std::uint32_t ATTR_RECEIVED = 0x0004;
inline constexpr std::uint32_t ATTR_SENT = 0x0008;
inline constexpr std::uint32_t ATTR_KILLSENT = 0x0080;
inline constexpr std::uint32_t ATTR_LOCAL = 0x0100;

// ---- records ------------------------------------------------------------

struct NetAddress {
  std::uint16_t zone = 0;
  std::uint16_t net = 0;
  std::uint16_t node = 0;
  std::uint16_t point = 0;
};

// DOS packed local date and time: date word (day bits 0-4, month 5-8,
// year-1980 9-15), then time word (seconds/2 bits 0-4, minutes 5-10, hours 11-15).
struct DosStamp {
  std::uint16_t date = 0;
  std::uint16_t time = 0;
};

// The message header every caller fills and reads. Its stored form is 238
// bytes; a Squish base keeps exactly that form.
struct MsgHeader {
  std::uint32_t attributes = 0;
  char from[36] = {};
  char to[36] = {};
  char subject[72] = {};
  NetAddress orig;
  NetAddress dest;
  DosStamp written;
  DosStamp arrived;
  std::uint16_t utc_offset = 0;
  std::uint32_t reply_to = 0;
  std::uint32_t replies[10] = {};
  char fts_date[20] = {};
};

inline constexpr std::size_t MSG_HEADER_SIZE = 238;

// The stored 238-byte form, little-endian fields at their fixed offsets.
void encode_header(const MsgHeader& header, std::uint8_t out[MSG_HEADER_SIZE]);
MsgHeader decode_header(const std::uint8_t in[MSG_HEADER_SIZE]);

struct AreaOps;

// An open area. Callers may read message_count, current_number and
// highest_number directly.
struct AreaHandle {
  std::uint32_t id = 0;  // AREA_ID while valid
  std::uint16_t length = 0;
  std::uint16_t type = 0;
  std::uint32_t message_count = 0;
  std::uint32_t current_number = 0;
  std::uint32_t highest_number = 0;
  std::uint32_t high_water = 0;
  std::uint16_t header_size = 0;
  std::uint8_t locked = 0;
  std::uint8_t echo = 0;
  AreaOps* ops = nullptr;       // the area's own copy of its driver's table
  void* driver_data = nullptr;  // the driver's private record
};

// An open message. Each driver's record derives from this, so that the two
// common fields come first.
struct MsgHandle {
  AreaHandle* area = nullptr;
  std::uint32_t id = 0;  // MSG_ID while valid
};

// The sixteen operations of an area, in slot order.
struct AreaOps {
  std::int16_t (*close_area)(AreaHandle* area);
  MsgHandle* (*open_message)(AreaHandle* area, std::uint16_t mode, std::uint32_t number);
  std::int16_t (*close_message)(MsgHandle* msg);
  std::uint32_t (*read_message)(MsgHandle* msg, MsgHeader* header, std::uint32_t offset,
                                std::uint32_t count, char* text, std::uint32_t control_length,
                                char* control);
  std::int16_t (*write_message)(MsgHandle* msg, std::uint16_t append, const MsgHeader* header,
                                const char* text, std::uint32_t text_length,
                                std::uint32_t total_length, std::uint32_t control_length,
                                const char* control);
  std::int16_t (*delete_message)(AreaHandle* area, std::uint32_t number);
  std::int16_t (*lock_area)(AreaHandle* area);
  std::int16_t (*unlock_area)(AreaHandle* area);
  std::int16_t (*set_text_position)(MsgHandle* msg, std::uint32_t position);
  std::uint32_t (*get_text_position)(MsgHandle* msg);
  std::uint32_t (*number_to_uid)(AreaHandle* area, std::uint32_t number);
  std::uint32_t (*uid_to_number)(AreaHandle* area, std::uint32_t uid, std::uint16_t mode);
  std::uint32_t (*get_high_water)(AreaHandle* area);
  std::int16_t (*set_high_water)(AreaHandle* area, std::uint32_t mark);
  std::uint32_t (*text_length)(MsgHandle* msg);
  std::uint32_t (*control_length)(MsgHandle* msg);
};

struct LayerConfig {
  std::uint16_t reserved = 0;
  std::uint16_t default_zone = 0;
  std::uint16_t sharing = 0;  // set by open_layer from sharing_present()
};

// ---- layer-wide functions -------------------------------------------------

std::int16_t open_layer(const LayerConfig& config);  // always 0
std::int16_t close_layer();                          // always 0
const LayerConfig& layer_config();                   // the layer's own copy

// mode 0 opens an existing area only; other modes let the driver create it.
AreaHandle* open_area(const char* path, std::uint16_t mode, std::uint16_t type);
int area_exists(std::uint16_t type, const char* path);
// An existing area opened for reading only: nothing is ever written to it,
// so read access is enough, and every operation that would change it fails
// (MB_WRITE_FAILED). A change another program left half-done is not put back.
// lock_area on a Squish base opened so takes a shared lock instead: writers
// wait until unlock_area or close_area, other readers do not, and the layer
// may meanwhile serve reads from memory.
AreaHandle* open_area_for_reading(const char* path, std::uint16_t type);

// Called once by an operation that has waited about a second for another
// program's lock on an area, so that the program can say why it waits (the
// layer prints nothing). Null, the default, for no call. An operation waits
// at most 60 seconds in all over the life of one open area.
void set_lock_wait_notice(void (*notice)());
void (*lock_wait_notice())();

// Called when a change to a Squish base has something to tell the sysop
// (the layer prints nothing), with one line of text without a prefix that
// names the file concerned: with `warning` true for a step it took on its
// own and went on (a journal it set aside, a post made without a journal),
// false for why it refused to change the base (the change then fails).
// Null, the default, for no call.
void set_change_notice(void (*notice)(bool warning, const std::string& text));
void (*change_notice())(bool warning, const std::string& text);

// The MSGID serial for a new message of the area: `clock` (seconds since
// 1970) or one more than the last serial given out in the area, whichever
// is larger, recorded under the area's lock before it is returned, so that
// posts into one area never share one. The record is a small file beside
// the area that no reader lists ("msgid.ser" in a *.MSG directory, the
// base's name with ".ser" for Squish); one made by a program running as
// root is given the owner of the base's data file (of the directory for
// *.MSG). Where it cannot be kept (a symbolic link, a directory, a file with
// another name linked to it or one the poster may not write in its place, a
// failed write, or a lock another program never gives up), there is no
// serial: nothing (msgbase_error says why), since the clock alone could
// repeat one already given out.
std::optional<std::uint32_t> next_serial(AreaHandle* area, std::uint32_t clock);
// The host path of that record, for a message that names it.
std::string serial_path(AreaHandle* area);

// Handle tests: false (and msgbase_error = MB_BAD_HANDLE) for null or unmarked.
bool valid_area(const AreaHandle* area);
bool valid_message(const MsgHandle* msg);

// Thin wrappers that test the handle, then call through the area's table.
std::int16_t close_area(AreaHandle* area);
MsgHandle* open_message(AreaHandle* area, std::uint16_t mode, std::uint32_t number);
std::int16_t close_message(MsgHandle* msg);
std::uint32_t read_message(MsgHandle* msg, MsgHeader* header, std::uint32_t offset,
                           std::uint32_t count, char* text, std::uint32_t control_length,
                           char* control);
std::int16_t write_message(MsgHandle* msg, std::uint16_t append, const MsgHeader* header,
                           const char* text, std::uint32_t text_length, std::uint32_t total_length,
                           std::uint32_t control_length, const char* control);
std::int16_t delete_message(AreaHandle* area, std::uint32_t number);
std::int16_t lock_area(AreaHandle* area);
std::int16_t unlock_area(AreaHandle* area);
std::int16_t set_text_position(MsgHandle* msg, std::uint32_t position);
std::uint32_t get_text_position(MsgHandle* msg);
std::uint32_t number_to_uid(AreaHandle* area, std::uint32_t number);
std::uint32_t uid_to_number(AreaHandle* area, std::uint32_t uid, std::uint16_t mode);
std::uint32_t get_high_water(AreaHandle* area);
std::int16_t set_high_water(AreaHandle* area, std::uint32_t mark);
std::uint32_t text_length(MsgHandle* msg);
std::uint32_t control_length(MsgHandle* msg);

// ---- control strings ------------------------------------------------------
// A control string is a NUL-terminated run of control lines, each starting
// with 0x01, without line ends. Returned strings are allocated with new[] and
// released by the caller with delete[].

char* extract_control(const char* text, const char** after, std::uint32_t* remaining);
char* find_control_line(const char* control, const char* name);
void absorb_address_lines(char* control, NetAddress* orig, NetAddress* dest);
char* control_to_kludge_lines(const char* control);
void remove_control_lines(char* control, const char* name);
std::size_t count_control_lines(const char* text);
char* blank_controls(char* text);

}  // namespace msgbase

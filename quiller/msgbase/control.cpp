// Control strings: a message's kludge lines held as one text of lines that
// each begin with 0x01, and their conversion to and from stored kludge lines.
#include "quiller/msgbase/control.h"

#include <cstring>
#include <new>

#include "quiller/msgbase/address.h"
#include "quiller/msgbase/files.h"
#include "quiller/msgbase/msgbase.h"

namespace msgbase {

namespace {

constexpr char kSoh = '\001';
constexpr char kAreaTag[] = "AREA:";
constexpr std::size_t kAreaTagLength = sizeof kAreaTag - 1;

bool is_line_end(char c) {
  return c == '\r' || c == '\n' || c == '\x8D';
}

// Walks the kludge block at the front of text[0, length), storing into `out`
// when it is given; returns the bytes stored and leaves the block's size in
// `consumed`.
std::size_t walk_block(const char* text, std::size_t length, char* out, std::size_t* consumed) {
  std::size_t pos = 0, stored = 0;
  auto put = [&](char c) {
    if (out != nullptr) out[stored] = c;
    ++stored;
  };
  auto at = [&](std::size_t i) { return i < length ? text[i] : '\0'; };
  auto skip_line_ends = [&] {
    while (is_line_end(at(pos))) ++pos;
  };
  auto at_area_tag = [&] {
    return pos + kAreaTagLength <= length && std::memcmp(text + pos, kAreaTag, kAreaTagLength) == 0;
  };

  put(kSoh);
  skip_line_ends();
  while (at(pos) == kSoh || at_area_tag()) {
    if (at(pos) == kSoh) ++pos;
    while (at(pos) != '\0' && !is_line_end(at(pos))) put(text[pos++]);
    put(kSoh);
    skip_line_ends();
  }
  put('\0');
  *consumed = pos;
  return stored;
}

}  // namespace

char* extract_control_bounded(const char* text, std::size_t length, std::size_t* block_size) {
  std::size_t consumed = 0;
  std::size_t needed = walk_block(text, length, nullptr, &consumed);
  char* control = new (std::nothrow) char[needed + 20]();
  if (control == nullptr) return nullptr;
  walk_block(text, length, control, &consumed);
  // A control string never ends in 0x01, so a text without kludges gives "".
  if (needed >= 2 && control[needed - 2] == kSoh) control[needed - 2] = '\0';
  if (block_size != nullptr) *block_size = consumed;
  return control;
}

char* extract_control(const char* text, const char** after, std::uint32_t* remaining) {
  std::size_t consumed = 0;
  char* control = extract_control_bounded(text, std::strlen(text), &consumed);
  if (control == nullptr) return nullptr;
  if (after != nullptr) *after = text + consumed;
  if (remaining != nullptr) *remaining -= static_cast<std::uint32_t>(consumed);
  return control;
}

char* find_control_line(const char* control, const char* name) {
  if (control == nullptr) return nullptr;
  const char* found = std::strstr(control, name);
  if (found == nullptr || found == control || found[-1] != kSoh) return nullptr;
  const char* end = std::strchr(found, kSoh);
  std::size_t length = end != nullptr ? static_cast<std::size_t>(end - found) : std::strlen(found);
  return copy_substring(found, 0, length);
}

namespace {

// The text of a control line after its name and one separator.
const char* line_value(const char* line) {
  std::size_t n = std::strlen(line);
  return line + (n < 5 ? n : 5);
}

void absorb_point(char* control, const char* name, std::uint16_t* point) {
  char* line = find_control_line(control, name);
  if (line == nullptr) return;
  *point = leading_number(line_value(line));
  delete[] line;
  remove_control_lines(control, name);
}

}  // namespace

void absorb_address_lines(char* control, NetAddress* orig, NetAddress* dest) {
  if (char* line = find_control_line(control, "INTL")) {
    NetAddress d = *dest, o = *orig;
    const char* text = line_value(line);
    parse_net_address(text, &d.zone, &d.net, &d.node, &d.point);
    const char* blank = std::strchr(text, ' ');
    const char* second = blank != nullptr ? blank + 1 : text + std::strlen(text);
    parse_net_address(second, &o.zone, &o.net, &o.node, &o.point);
    delete[] line;
    // Only a line that names the header's own nodes may give them zones.
    if (d.net == dest->net && d.node == dest->node && o.net == orig->net && o.node == orig->node) {
      *dest = d;
      *orig = o;
      remove_control_lines(control, "INTL");
    }
  }
  absorb_point(control, "FMPT", &orig->point);
  absorb_point(control, "TOPT", &dest->point);
}

char* control_to_kludge_lines(const char* control) {
  if (control == nullptr) control = "";
  std::size_t size = std::strlen(control) + count_control_lines(control) + 20;
  char* out = new (std::nothrow) char[size]();
  if (out == nullptr) return nullptr;
  std::size_t n = 0;
  const char* p = control;
  while (p[0] == kSoh && p[1] != '\0') {
    // An area tag line is stored without its 0x01.
    if (std::strncmp(p + 1, kAreaTag, kAreaTagLength) != 0) out[n++] = kSoh;
    for (++p; *p != '\0' && *p != kSoh; ++p) out[n++] = *p;
    out[n++] = '\r';
  }
  out[n] = '\0';
  return out;
}

void remove_control_lines(char* control, const char* name) {
  std::size_t name_length = std::strlen(name);
  char* key = new (std::nothrow) char[name_length + 2];
  if (key == nullptr) return;
  key[0] = kSoh;
  std::memcpy(key + 1, name, name_length + 1);
  while (char* line = std::strstr(control, key)) {
    char* next = std::strchr(line + 1, kSoh);
    if (next != nullptr)
      copy_overlapping(line, next);
    else
      *line = '\0';
  }
  delete[] key;
}

std::size_t count_control_lines(const char* text) {
  std::size_t n = 0;
  if (text != nullptr)
    for (; *text != '\0'; ++text)
      if (*text == kSoh) ++n;
  return n;
}

char* blank_controls(char* text) {
  for (char* p = text; *p != '\0'; ++p)
    if (static_cast<unsigned char>(*p) < 0x20) *p = ' ';
  return text;
}

}  // namespace msgbase

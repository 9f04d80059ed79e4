// The two address readers: parse_net_address (control lines, stored
// headers) and the poster's parser for its S and R switches and the SYSTEM
// and RECEIVE keywords.
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "quiller/compose.h"
#include "quiller/msgbase/address.h"

namespace {

using msgbase::NetAddress;

constexpr NetAddress kPreset{0xA1A1, 0xB2B2, 0xC3C3, 0xD4D4};

bool same(const NetAddress& a, const NetAddress& b) {
  return a.zone == b.zone && a.net == b.net && a.node == b.node && a.point == b.point;
}

void check_net_address(const std::string& text) {
  NetAddress all = kPreset;
  msgbase::parse_net_address(text.c_str(), &all.zone, &all.net, &all.node, &all.point);

  // Each part is written alone exactly as it is written with the others, so
  // a null pointer never shifts or drops another part.
  NetAddress one = kPreset;
  msgbase::parse_net_address(text.c_str(), &one.zone, nullptr, nullptr, nullptr);
  msgbase::parse_net_address(text.c_str(), nullptr, &one.net, nullptr, nullptr);
  msgbase::parse_net_address(text.c_str(), nullptr, nullptr, &one.node, nullptr);
  msgbase::parse_net_address(text.c_str(), nullptr, nullptr, nullptr, &one.point);
  msgbase::parse_net_address(text.c_str(), nullptr, nullptr, nullptr, nullptr);
  FUZZ_CHECK(same(all, one));

  // A part whose separator the text lacks keeps the caller's value.
  const char* c = text.c_str();
  if (std::strchr(c, ':') == nullptr) FUZZ_CHECK(all.zone == kPreset.zone);
  if (std::strchr(c, '/') == nullptr) FUZZ_CHECK(all.net == kPreset.net);
  if (std::strchr(c, '.') == nullptr) FUZZ_CHECK(all.point == kPreset.point);

  msgbase::leading_number(c);
}

std::size_t part_count(std::string_view text) {
  std::size_t parts = 0;
  bool in_part = false;
  for (char ch : text) {
    bool separator = ch == ':' || ch == '/' || ch == '.';
    if (!separator && !in_part) ++parts;
    in_part = !separator;
  }
  return parts;
}

void check_poster_address(std::string_view text) {
  NetAddress target = kPreset;
  bool complete = quiller::parse_address(text, target);
  FUZZ_CHECK(complete == (part_count(text) >= 3));
  if (!complete) {
    FUZZ_CHECK(same(target, kPreset));
    return;
  }
  // What was read is read back the same from its text form.
  std::string form = std::to_string(target.zone) + ":" + std::to_string(target.net) + "/" +
                     std::to_string(target.node) + "." + std::to_string(target.point);
  NetAddress again = kPreset;
  FUZZ_CHECK(quiller::parse_address(form, again) && same(again, target));
  NetAddress net = kPreset;
  msgbase::parse_net_address(form.c_str(), &net.zone, &net.net, &net.node, &net.point);
  FUZZ_CHECK(same(net, target));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::setup(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::on_input(data, size);
  std::string_view bytes = fuzz::bytes_of(data, size);
  check_net_address(std::string(bytes));  // read up to its first NUL
  check_poster_address(bytes);
  return 0;
}

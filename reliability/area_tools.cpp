// Changing Squish bases for the trials.
#include "reliability/area_tools.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "quiller/msgbase/msgbase.h"

namespace reliability {

bool delete_squish_messages(const std::string& base_path, std::vector<unsigned long> numbers,
                            std::string* why) {
  std::sort(numbers.begin(), numbers.end(), std::greater<>());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  msgbase::open_layer(msgbase::LayerConfig{});
  msgbase::AreaHandle* area = msgbase::open_area(base_path.c_str(), 0, msgbase::AREA_TYPE_SQUISH);
  if (area == nullptr) {
    *why = "cannot open the base (error " + std::to_string(msgbase::msgbase_error) + ")";
    msgbase::close_layer();
    return false;
  }
  bool ok = msgbase::lock_area(area) == 0;
  if (!ok) *why = "cannot lock the base (error " + std::to_string(msgbase::msgbase_error) + ")";
  for (unsigned long n : numbers) {
    if (!ok) break;
    if (msgbase::delete_message(area, static_cast<std::uint32_t>(n)) != 0) {
      *why = "cannot delete message " + std::to_string(n) + " (error " +
             std::to_string(msgbase::msgbase_error) + ")";
      ok = false;
    }
  }
  if (msgbase::unlock_area(area) != 0 && ok) {
    *why = "cannot unlock the base";
    ok = false;
  }
  if (msgbase::close_area(area) != 0 && ok) {
    *why = "cannot close the base";
    ok = false;
  }
  msgbase::close_layer();
  return ok;
}

bool replace_squish_message(const std::string& base_path, unsigned long number,
                            const std::string& text, std::string* why) {
  msgbase::open_layer(msgbase::LayerConfig{});
  msgbase::AreaHandle* area = msgbase::open_area(base_path.c_str(), 0, msgbase::AREA_TYPE_SQUISH);
  if (area == nullptr) {
    *why = "cannot open the base (error " + std::to_string(msgbase::msgbase_error) + ")";
    msgbase::close_layer();
    return false;
  }
  bool ok = msgbase::lock_area(area) == 0;
  if (!ok) *why = "cannot lock the base (error " + std::to_string(msgbase::msgbase_error) + ")";
  if (ok) {
    msgbase::MsgHandle* m =
        msgbase::open_message(area, msgbase::OPEN_CREATE, static_cast<std::uint32_t>(number));
    msgbase::MsgHeader h;
    std::memcpy(h.from, "Replacer", 8);
    std::memcpy(h.to, "Sysop", 5);
    std::memcpy(h.subject, "Replaced", 8);
    const auto len = static_cast<std::uint32_t>(text.size());
    ok = m != nullptr && msgbase::write_message(m, 0, &h, text.data(), len, len, 0, nullptr) == 0;
    if (m != nullptr) msgbase::close_message(m);
    if (!ok)
      *why = "cannot replace message " + std::to_string(number) + " (error " +
             std::to_string(msgbase::msgbase_error) + ")";
  }
  if (msgbase::unlock_area(area) != 0 && ok) {
    *why = "cannot unlock the base";
    ok = false;
  }
  if (msgbase::close_area(area) != 0 && ok) {
    *why = "cannot close the base";
    ok = false;
  }
  msgbase::close_layer();
  return ok;
}

}  // namespace reliability

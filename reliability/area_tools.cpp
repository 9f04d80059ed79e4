// Changing Squish bases for the trials.
#include "reliability/area_tools.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "platform/file.h"
#include "quiller/msgbase/msgbase.h"

namespace reliability {

namespace {

// Runs changes on a Squish base and reports each outcome as a bool, with the reason in *why, which
// must not be null. Deleting and replacing pass a lambda to change_locked, which keeps the layer,
// the handle and the lock around it. Posting opens and closes the base itself, takes no lock and
// keeps a tally in a marks file. Cleanup steps still run after a failure but write *why only while
// ok is true, so the caller sees the first cause.
std::string with_error(const std::string& what) {
  return what + " (error " + std::to_string(msgbase::msgbase_error) + ")";
}

// Opens the base, runs `change` under its lock (true when it succeeded, with
// *why set otherwise), unlocks and closes it; true when every step did.
bool change_locked(const std::string& base_path, std::string* why,
                   const std::function<bool(msgbase::AreaHandle*)>& change) {
  msgbase::open_layer(msgbase::LayerConfig{});
  msgbase::AreaHandle* area = msgbase::open_area(base_path.c_str(), 0, msgbase::AREA_TYPE_SQUISH);
  if (area == nullptr) {
    *why = with_error("cannot open the base");
    msgbase::close_layer();
    return false;
  }
  bool ok = msgbase::lock_area(area) == 0;
  if (!ok)
    *why = with_error("cannot lock the base");
  else
    ok = change(area);
  // The call stands left of the &&, so it runs whatever the change returned; only its message
  // depends on ok.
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

}  // namespace

bool delete_squish_messages(const std::string& base_path, std::vector<unsigned long> numbers,
                            std::string* why) {
  std::sort(numbers.begin(), numbers.end(), std::greater<>());
  // unique drops only neighbouring equals, so it needs the sort before it. A repeat left in would
  // hit a second message: for 3 and 3, the old message 4 would be number 3 by then.
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  return change_locked(base_path, why, [&](msgbase::AreaHandle* area) {
    for (unsigned long n : numbers) {
      if (msgbase::delete_message(area, static_cast<std::uint32_t>(n)) != 0) {
        *why = with_error("cannot delete message " + std::to_string(n));
        // Deletions already made are not undone here: for 5, 3 and 1 with a failure at 3, message
        // 5 is gone and 1 was not tried.
        return false;
      }
    }
    return true;
  });
}

bool replace_squish_message(const std::string& base_path, unsigned long number,
                            const std::string& text, std::string* why) {
  return change_locked(base_path, why, [&](msgbase::AreaHandle* area) {
    msgbase::MsgHandle* m =
        msgbase::open_message(area, msgbase::OPEN_CREATE, static_cast<std::uint32_t>(number));
    msgbase::MsgHeader h;
    std::memcpy(h.from, "Replacer", 8);
    std::memcpy(h.to, "Sysop", 5);
    std::memcpy(h.subject, "Replaced", 8);
    const auto len = static_cast<std::uint32_t>(text.size());
    const bool ok =
        m != nullptr && msgbase::write_message(m, 0, &h, text.data(), len, len, 0, nullptr) == 0;
    if (m != nullptr) msgbase::close_message(m);
    if (!ok) *why = with_error("cannot replace message " + std::to_string(number));
    return ok;
  });
}

bool post_squish_messages(const std::string& base_path, const std::string& marks,
                          const std::vector<std::string>& texts, std::string* why) {
  auto marked = platform::File::open(marks, platform::OpenMode::kCreateExclusive);
  if (!marked.ok()) {
    *why = "cannot make " + marks;
    return false;
  }
  msgbase::open_layer(msgbase::LayerConfig{});
  msgbase::AreaHandle* area = msgbase::open_area(base_path.c_str(), 0, msgbase::AREA_TYPE_SQUISH);
  bool ok = area != nullptr;
  if (!ok) *why = with_error("cannot open the base");
  for (std::size_t i = 0; ok && i < texts.size(); ++i) {
    msgbase::MsgHandle* m = msgbase::open_message(area, msgbase::OPEN_CREATE, 0);
    msgbase::MsgHeader h;
    std::memcpy(h.from, "Tosser", 6);
    std::memcpy(h.to, "All", 3);
    std::memcpy(h.subject, "Tossed", 6);
    const auto len = static_cast<std::uint32_t>(texts[i].size());
    ok = m != nullptr &&
         msgbase::write_message(m, 0, &h, texts[i].data(), len, len, 0, nullptr) == 0;
    if (m != nullptr) msgbase::close_message(m);
    if (!ok) *why = with_error("cannot post message " + std::to_string(i + 1));
    const char mark = '1';
    // Byte i is written only after post i has returned, so the marks never run ahead of the posts:
    // a stop just before this write, at the third post, leaves three posts returned and two marks.
    // The loop ends at the first failure, so the marks have no gaps.
    if (ok && !marked->write_at(i, &mark, 1).ok()) {
      *why = "cannot write " + marks;
      ok = false;
    }
  }
  if (area != nullptr && msgbase::close_area(area) != 0 && ok) {
    *why = "cannot close the base";
    ok = false;
  }
  msgbase::close_layer();
  return ok;
}

}  // namespace reliability

// Opening and closing areas for areatool, with readable reasons.
#include "areatool/session.h"

#include "areatool/areatool.h"
#include "areatool/display.h"
#include "quiller/msgbase/squish_check.h"

namespace areatool {

namespace {

// The longest paths the drivers keep: the *.MSG driver appends a separator.
constexpr std::size_t kLongestMsgPath = 78;
constexpr std::size_t kLongestSquishPath = 79;

}  // namespace

Session::Session(const AreaName& area, std::ostream& err) : area_(area), err_(err) {
  msgbase::open_layer(msgbase::LayerConfig{});
}

Session::~Session() {
  msgbase::close_layer();
}

msgbase::AreaHandle* Session::open_to_read() {
  return open_as(0, true);
}

msgbase::AreaHandle* Session::open(std::uint16_t mode) {
  return open_as(mode, false);
}

msgbase::AreaHandle* Session::open_as(std::uint16_t mode, bool reading) {
  const std::size_t longest = area_.squish ? kLongestSquishPath : kLongestMsgPath;
  if (area_.path.size() > longest) {
    error("the path is longer than the " + std::to_string(longest) +
          " characters an area may have");
    return nullptr;
  }
  const std::uint16_t type = area_.squish ? msgbase::AREA_TYPE_SQUISH : msgbase::AREA_TYPE_MSG;
  msgbase::AreaHandle* area = reading ? msgbase::open_area_for_reading(area_.path.c_str(), type)
                                      : msgbase::open_area(area_.path.c_str(), mode, type);
  if (area != nullptr) {
    // Locked for reading, a base keeps its writers out, so the layer may read
    // it ahead in large pieces, and a journal seen then is one a stopped
    // writer left, not one a live post is using. A base a writer keeps locked
    // past the wait is read as it stands, message by message.
    if (reading && area_.squish) (void)msgbase::lock_area(area);
    if (reading && area_.squish && msgbase::squish_journal_pending(area_.path))
      err_ << "areatool: " << printable(area_.path)
           << ": note: a program stopped in the middle of a change left a journal; the next"
              " change to the base puts it back\n";
    return area;
  }
  const std::uint16_t why = msgbase::msgbase_error;
  if (why != msgbase::MB_NOT_FOUND)
    error("cannot open the area: " + error_text(why));
  else if (!area_.squish)
    error("no such directory");
  else if (reading)
    error("cannot open the base: its .sqd or .sqi file is missing or not readable");
  else if (mode == 0)
    error("cannot open the base: its .sqd or .sqi file is missing or not writable");
  else
    error("cannot create the base's files");
  return nullptr;
}

void Session::close(msgbase::AreaHandle* area) {
  if (msgbase::close_area(area) != 0)
    error("cannot close the area: " + error_text(msgbase::msgbase_error));
}

void Session::error(const std::string& text) {
  err_ << "areatool: " << printable(area_.path) << ": " << text << '\n';
  failed_ = true;
}

int Session::status() const {
  return failed_ ? kExitDamaged : kExitOk;
}

}  // namespace areatool

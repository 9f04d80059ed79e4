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

// The session whose area a change notice of the layer concerns.
Session* g_session = nullptr;

}  // namespace

Session::Session(const AreaName& area, std::ostream& err) : area_(area), err_(err) {
  msgbase::open_layer(msgbase::LayerConfig{});
  g_session = this;
  msgbase::set_change_notice(&Session::hear_change_notice);
}

Session::~Session() {
  msgbase::set_change_notice(nullptr);
  g_session = nullptr;
  msgbase::close_layer();
}

// A journal set aside, a change without a journal: said once, as a warning.
// A refused change: its reason is the error line.
void Session::hear_change_notice(bool warning, const std::string& text) {
  if (g_session == nullptr) return;
  if (!warning) return g_session->error(text);
  g_session->err_ << "areatool: " << printable(g_session->area_.path) << ": warning: "
                  << printable(text) << '\n';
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
    if (reading && area_.squish) read_locked_ = msgbase::lock_area(area) == 0;
    if (reading && area_.squish && msgbase::squish_journal_pending(area_.path))
      err_ << "areatool: " << printable(area_.path)
           << ": note: a program stopped in the middle of a change left a journal; the next"
              " change to the base judges it (see check)\n";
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
  const bool closed = msgbase::close_area(area) == 0;
  const std::uint16_t why = msgbase::msgbase_error;
  if (area == reading_) {
    reading_ = nullptr;
    read_locked_ = false;
  }
  write_out(true);
  if (!closed) error("cannot close the area: " + error_text(why));
}

std::ostream& Session::gather_output(msgbase::AreaHandle* area, std::ostream& out) {
  reading_ = area;
  out_ = &out;
  return gathered_;
}

void Session::write_out(bool all) {
  if (out_ == nullptr) return;
  // About one pipe's worth: a few lock changes per thousand messages listed.
  constexpr std::streamoff kPiece = 64 << 10;
  if (!all && gathered_.tellp() < kPiece) return;
  const std::string text = gathered_.str();
  if (text.empty()) return;
  gathered_.str({});
  const bool relock = read_locked_ && reading_ != nullptr;
  if (relock) (void)msgbase::unlock_area(reading_);
  out_->write(text.data(), static_cast<std::streamsize>(text.size()));
  if (relock) read_locked_ = msgbase::lock_area(reading_) == 0;
}

void Session::error(const std::string& text) {
  write_out(true);
  err_ << "areatool: " << printable(area_.path) << ": " << text << '\n';
  failed_ = true;
}

int Session::status() const {
  return failed_ ? kExitDamaged : kExitOk;
}

}  // namespace areatool

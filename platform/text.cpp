// DOS text files over File: buffered line reading with the three line ends,
// and buffered writing with CR LF.
#include "platform/text.h"

#include <algorithm>
#include <cstring>

namespace platform {

namespace {
constexpr std::size_t kReadBuffer = 1 << 16;
constexpr std::size_t kWriteBuffer = 1 << 16;

// The first CR or LF of [p, p + n), or null. The search takes a short stretch
// first and widens it, so that in a file with one kind of line end the other
// kind is not looked for up to the end of the buffer on every line.
const char* FindLineEnd(const char* p, std::size_t n) {
  std::size_t window = 128;
  for (std::size_t from = 0; from < n; from += window, window *= 2) {
    const std::size_t len = std::min(window, n - from);
    const char* cr = static_cast<const char*>(std::memchr(p + from, '\r', len));
    const char* lf = static_cast<const char*>(
        std::memchr(p + from, '\n', cr ? static_cast<std::size_t>(cr - (p + from)) : len));
    if (lf) return lf;
    if (cr) return cr;
  }
  return nullptr;
}

// The bytes of [p, p + n) that do not fit into `line` below `keep` go to
// `rest`.
void KeepPart(std::string& line, const char* p, std::size_t n, std::size_t keep, PassedOver* rest) {
  const std::size_t room = keep - line.size();
  line.append(p, room);
  if (rest != nullptr) rest->more(line, std::string_view(p + room, n - room));
}

}  // namespace

Result<TextReader> TextReader::open(std::string_view dos_path, bool ctrl_z_ends) {
  auto file = File::open(dos_path, OpenMode::kRead);
  if (!file) return file.status();
  return TextReader(std::move(file.value()), ctrl_z_ends);
}

TextReader::TextReader(File file, bool ctrl_z_ends)
    : file_(std::move(file)), ctrl_z_ends_(ctrl_z_ends), buf_(kReadBuffer) {}

Status TextReader::fill() {
  if (at_end_) return {};
  auto n = file_.read(buf_.data(), buf_.size());
  if (!n) return n.status();
  base_ += len_;
  pos_ = 0;
  len_ = *n;
  if (ctrl_z_ends_) {
    if (const void* z = std::memchr(buf_.data(), 0x1A, len_)) {
      len_ = static_cast<std::size_t>(static_cast<const char*>(z) - buf_.data());
      at_end_ = true;
    }
  }
  if (*n == 0) at_end_ = true;
  return {};
}

Status TextReader::skip_to(std::uint64_t offset) {
  if (Status s = file_.seek(offset); !s.ok()) return s;
  base_ = offset;
  pos_ = len_ = 0;
  at_end_ = false;
  return {};
}

Result<int> TextReader::peek_refill() {
  if (at_end_) return -1;
  if (Status s = fill(); !s.ok()) return s;
  if (pos_ == len_) return -1;
  return static_cast<unsigned char>(buf_[pos_]);
}

Result<std::string_view> TextReader::read_block() {
  if (pos_ == len_) {
    if (at_end_) return std::string_view();
    if (Status s = fill(); !s.ok()) return s;
  }
  const std::string_view block(buf_.data() + pos_, len_ - pos_);
  pos_ = len_;
  return block;
}

Result<bool> TextReader::past_line_end(const char* start, const char* end) {
  pos_ += static_cast<std::size_t>(end - start) + 1;
  if (*end == '\r') {
    // An LF right after the CR belongs to the same line end.
    if (pos_ < len_) {
      if (buf_[pos_] == '\n') ++pos_;
    } else {
      auto next = peek();
      if (!next) return next.status();
      if (*next == '\n') ++pos_;
    }
  }
  return true;
}

Result<bool> TextReader::has_bytes() {
  if (pos_ < len_) return true;
  if (at_end_) return false;
  if (Status s = fill(); !s.ok()) return s;
  return pos_ < len_;
}

Result<bool> TextReader::read_line(std::string& line, std::size_t keep, PassedOver* rest) {
  line.clear();
  // Bytes go into the line up to `keep`, the rest to `rest`; nearly every
  // line fits whole.
  const auto take = [&line, keep, rest](const char* p, std::size_t n) {
    if (n <= keep - line.size()) {
      line.append(p, n);
    } else {
      KeepPart(line, p, n, keep, rest);
    }
  };
  bool any = false;
  for (;;) {
    auto more = has_bytes();
    if (!more) return more.status();
    if (!*more) return any;
    any = true;
    const char* start = buf_.data() + pos_;
    std::size_t avail = len_ - pos_;
    const char* end = FindLineEnd(start, avail);
    if (!end) {
      take(start, avail);
      pos_ = len_;
      continue;
    }
    take(start, static_cast<std::size_t>(end - start));
    return past_line_end(start, end);
  }
}

Result<bool> TextReader::read_piece(std::string& line, std::size_t max) {
  line.clear();
  bool any = false;
  for (;;) {
    auto more = has_bytes();
    if (!more) return more.status();
    if (!*more) return any;
    any = true;
    const char* start = buf_.data() + pos_;
    const std::size_t avail = len_ - pos_;
    const std::size_t room = max - line.size();
    // A line end is looked for up to one byte past the room, so that a line
    // of exactly `max` bytes still takes its end.
    const std::size_t look = room < avail ? room + 1 : avail;
    const char* end = FindLineEnd(start, look);
    if (!end) {
      const std::size_t take = std::min(avail, room);
      line.append(start, take);
      pos_ += take;
      if (take == room && room < avail) return true;  // cut at the limit
      continue;
    }
    line.append(start, static_cast<std::size_t>(end - start));
    return past_line_end(start, end);
  }
}

Result<TextWriter> TextWriter::create(std::string_view dos_path) {
  auto file = File::open(dos_path, OpenMode::kCreateWriteOnly);
  if (!file) return file.status();
  return TextWriter(std::move(file.value()));
}

Result<TextWriter> TextWriter::append(std::string_view dos_path) {
  auto file = File::open(dos_path, OpenMode::kAppend);
  if (!file) return file.status();
  return TextWriter(std::move(file.value()));
}

TextWriter::~TextWriter() {
  if (file_.is_open()) close();
}

Status TextWriter::write(std::string_view bytes) {
  buf_.append(bytes);
  written_ += bytes.size();
  if (buf_.size() >= kWriteBuffer) return flush();
  return {};
}

Status TextWriter::write_line(std::string_view line) {
  buf_.append(line);
  buf_.append("\r\n");
  written_ += line.size() + 2;
  if (buf_.size() >= kWriteBuffer) return flush();
  return {};
}

Status TextWriter::flush() {
  if (buf_.empty()) return {};
  Status s = file_.write_whole(buf_.data(), buf_.size());
  buf_.clear();
  return s;
}

Status TextWriter::close() {
  Status s = flush();
  Status c = file_.close();
  return s.ok() ? c : s;
}

}  // namespace platform

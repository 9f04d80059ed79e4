// DOS text files.
//
// Reading, a line ends at CR LF, at a lone CR and at a lone LF. Writing, every
// line ends in CR LF. Bytes are bytes: nothing is converted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"

namespace platform {

// What a bounded reader keeps of one line or item. The rest of a longer one is
// still read, and passed over, so that no input makes a reader hold more.
inline constexpr std::size_t kKeepBytes = std::size_t{64} << 10;

// The UTF-8 byte-order mark that Windows editors put at the start of a text
// file; the configuration readers skip it.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Receives the bytes of a line or item that a bounded reader passes over, in
// order, a buffer's worth or less at a time. `kept` is what the reader keeps
// of the same line or item (all of it by then).
class PassedOver {
 public:
  virtual void more(std::string_view kept, std::string_view bytes) = 0;

 protected:
  ~PassedOver() = default;
};

class TextReader {
 public:
  // ctrl_z_ends: a 0x1A byte ends the file where it stands.
  static Result<TextReader> open(std::string_view dos_path, bool ctrl_z_ends = false);
  explicit TextReader(File file, bool ctrl_z_ends = false);
  TextReader(TextReader&&) noexcept = default;
  TextReader& operator=(TextReader&&) noexcept = default;

  // The next line without its end. False at end of file (a last line without
  // an end is still a line). The string is reused to avoid allocations.
  Result<bool> read_line(std::string& line) { return read_line(line, std::string::npos); }
  // The same, keeping at most `keep` bytes of the line in `line`; the bytes
  // past them go to `rest` when given, and are dropped otherwise.
  Result<bool> read_line(std::string& line, std::size_t keep, PassedOver* rest = nullptr);
  // At most `max` bytes (1 or more) of a line: the rest of a longer line is
  // the next piece, and a line end right at the limit is taken with it.
  Result<bool> read_piece(std::string& line, std::size_t max);

  // Block access for readers that split lines themselves: the bytes buffered
  // past the read position (a read first when none are), handed out with
  // this call; empty only at the end of the file. The view lasts until the
  // next call on the reader.
  Result<std::string_view> read_block();

  // Byte access for readers that work below lines: the next byte, or -1 at
  // the end of the file.
  Result<int> peek() {
    if (pos_ < len_) return static_cast<unsigned char>(buf_[pos_]);
    return peek_refill();
  }
  Result<int> get() {
    if (pos_ < len_) return static_cast<unsigned char>(buf_[pos_++]);
    auto c = peek_refill();
    if (c.ok() && *c >= 0) ++pos_;
    return c;
  }

  // The bytes buffered past the read position, without reading more, for a
  // reader that takes a whole record straight from the buffer when it is
  // there. The view lasts until the next call on the reader.
  std::string_view buffered() const { return {buf_.data() + pos_, len_ - pos_}; }
  // Moves the read position past the first n bytes of buffered() (n at most
  // its size).
  void skip_buffered(std::size_t n) { pos_ += n; }

  // Starts reading at a byte offset of the file (before anything is read).
  Status skip_to(std::uint64_t offset);
  // The file offset just past what has been handed out so far.
  std::uint64_t position() const { return base_ + pos_; }
  Result<FileId> id() { return file_.id(); }

  Status close() { return file_.close(); }

 private:
  Status fill();
  Result<int> peek_refill();
  // True when bytes wait in the buffer, after filling it if need be; false
  // at the end of the file.
  Result<bool> has_bytes();
  // Moves past the line end at `end` (found from `start`, the read
  // position); true.
  Result<bool> past_line_end(const char* start, const char* end);
  File file_;
  bool ctrl_z_ends_ = false;
  bool at_end_ = false;
  std::vector<char> buf_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  std::uint64_t base_ = 0;  // file offset of buf_[0]
};

class TextWriter {
 public:
  // Creates the file anew, replacing an existing one (the name as found
  // without regard to case).
  static Result<TextWriter> create(std::string_view dos_path);
  static Result<TextWriter> append(std::string_view dos_path);
  explicit TextWriter(File file) : file_(std::move(file)) {}
  TextWriter(TextWriter&&) noexcept = default;
  TextWriter& operator=(TextWriter&&) noexcept = default;
  ~TextWriter();

  Status write(std::string_view bytes);
  Status write_line(std::string_view line);  // the line, then CR LF
  Status flush();
  Status close();  // flushes, then closes

  // Bytes handed to write() and write_line() so far, buffered ones included.
  std::uint64_t written() const { return written_; }
  // The file below; flush() first before working on it directly.
  File& file() { return file_; }

 private:
  File file_;
  std::string buf_;
  std::uint64_t written_ = 0;
};

}  // namespace platform

// The run state's setters and messages, and the main flow: defaults,
// arguments, completeness test, composition, then one pass through the
// message-base layer.
#include "quiller/poster.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

#include "platform/clock.h"
#include "platform/fields.h"
#include "quiller/blanks.h"
#include "quiller/compose.h"
#include "quiller/msgbase/files.h"
#include "quiller/msgbase/stamps.h"
#include "quiller/switches.h"

namespace quiller {

namespace {

constexpr const char* kCreditLine = "Posts one message into a *.MSG area or a Squish base";
constexpr const char* kLockWaitLine = "Waiting for another program to release the message base...";

// Where the line goes that says why a post waits: standard error, since
// hangstat keeps only our ERROR line of what we print on standard output.
std::ostream* g_wait_stream = nullptr;

void say_we_wait() {
  if (g_wait_stream != nullptr) *g_wait_stream << kLockWaitLine << std::endl;
}

// What the base's layer has to say about a change: a warning goes out at
// once, a refusal is kept for the one ERROR line of a post that fails.
std::ostream* g_out_stream = nullptr;
std::string g_refusal;

void hear_change_notice(bool warning, const std::string& text) {
  if (!warning)
    g_refusal = text;
  else if (g_out_stream != nullptr)
    *g_out_stream << "WARNING: " << text << "\n";
}

using platform::field_text;
using platform::set_field;

bool blank(std::string_view s) {
  return is_blank(s);
}

bool complete(const Poster& p) {
  return !p.incomplete && !blank(field_text(p.header.to)) && !blank(field_text(p.header.from)) &&
         !blank(field_text(p.header.subject)) && !blank(p.areaDir) && !blank(p.text) &&
         !blank(p.originLine);
}

std::string upper_case(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string two_digits(int n) {
  return std::string(1, static_cast<char>('0' + n / 10 % 10)) +
         static_cast<char>('0' + n % 10);
}

// Lines ended by CR (a lone LF too) as lines of the screen.
void show_lines(std::ostream& out, std::string_view text, std::string_view lead) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    out << lead << text.substr(at, end - at) << "\n";
    if (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n') ++end;
    at = end + 1;
  }
}

// What a post would store, with nothing opened: the base's serial record is
// not read, so the MSGID carries a serial of the clock's.
void show_dry_run(const Poster& p, std::int64_t now) {
  const msgbase::MsgHeader& h = p.header;
  const platform::LocalTime t = platform::local_time(now);
  const bool squish = (p.areaType & msgbase::AREA_TYPE_SQUISH) != 0;
  std::ostream& out = p.out;
  out << "Dry run: nothing is stored and no MSGID serial is taken; the MSGID shown is an "
         "example.\n";
  out << "Area:    " << p.areaDir << " (type " << p.areaType << ", "
      << (squish ? "Squish base" : "*.MSG area") << ")\n";
  out << "From:    " << field_text(h.from) << " " << origin_address_text(h.orig) << "\n";
  out << "To:      " << field_text(h.to) << " " << origin_address_text(h.dest) << "\n";
  out << "Subject: " << field_text(h.subject) << "\n";
  out << "Date:    " << t.year << "-" << two_digits(t.month) << "-" << two_digits(t.day) << " "
      << two_digits(t.hour) << ":" << two_digits(t.minute) << ":" << two_digits(t.second) << "\n";
  std::string flags;
  if (h.attributes & msgbase::ATTR_PRIVATE) flags += " Private";
  if (h.attributes & msgbase::ATTR_CRASH) flags += " Crash";
  if (h.attributes & msgbase::ATTR_KILLSENT) flags += " KillSent";
  out << "Flags:  " << (flags.empty() ? " none" : flags) << "\n";
  out << "Control lines (0x01 shown as ^A):\n";
  const std::string control =
      build_control(h.orig, h.dest, static_cast<std::uint32_t>(now));
  std::string shown_control;
  for (char c : control) shown_control += c == '\x01' ? std::string("^A") : std::string(1, c);
  show_lines(out, shown_control, "  ");
  out << "Text:\n";
  show_lines(out, p.text, "  ");
}

// Steps from the completeness test to the result line.
int post(Poster& p) {
  if (!complete(p)) {
    p.out << "\n\a\aERROR: more information needed. Message cannot be created.\n";
    return 1;
  }

  p.text += message_tail(finish_origin_line(p.originLine, p.originAddress));
  // The layer takes the text length as a 16-bit word: a longer text would be
  // stored cut short.
  if (p.text.size() >= kTextLimit)
    stop_with(p, "ERROR: contents file too large - " + p.contentsPath);

  // One clock reading for the stamps and the MSGID serial, so they agree.
  std::int64_t now = platform::now_seconds();
  p.header.written = p.header.arrived = msgbase::pack_stamp(platform::local_time(now));
  if (p.dryRun) {
    show_dry_run(p, now);
    return 0;
  }

  msgbase::LayerConfig config;
  config.default_zone = p.header.orig.zone;
  msgbase::open_layer(config);
  msgbase::set_lock_wait_notice(say_we_wait);
  g_out_stream = &p.out;
  g_refusal.clear();
  msgbase::set_change_notice(hear_change_notice);
  msgbase::AreaHandle* area = msgbase::open_area(p.areaDir.c_str(), 0, p.areaType);
  if (area == nullptr)
    stop_with(
        p, "ERROR: cannot open area - " + p.areaDir + " (type " + std::to_string(p.areaType) + ")");
  msgbase::MsgHandle* msg = msgbase::open_message(area, msgbase::OPEN_CREATE, 0);
  if (msg == nullptr) {
    msgbase::close_area(area);
    stop_with(p, "ERROR: cannot write to output message in area " + p.areaDir);
  }
  // Taken once the area has shown it can take the message, and before it is
  // stored: a post refused later leaves a gap in the serials, never a
  // serial given twice. Without its record the clock alone could repeat one.
  const std::optional<std::uint32_t> serial =
      msgbase::next_serial(area, static_cast<std::uint32_t>(now));
  if (!serial) {
    const std::string record = msgbase::serial_path(area);
    msgbase::close_message(msg);
    msgbase::close_area(area);
    // The base's lock, which the serial is taken under, may have refused
    // the base first (a journal that cannot be set aside): that is the reason.
    stop_with(p, "ERROR: " + (g_refusal.empty() ? "cannot record the MSGID serial - " + record
                                                : g_refusal));
  }
  std::string control;
  try {
    control = build_control(p.header.orig, p.header.dest, *serial);
  } catch (const std::bad_alloc&) {
    msgbase::close_message(msg);
    msgbase::close_area(area);
    stop_with(p, "ERROR: unable to allocate memory for control information");
  }
  auto text_length = static_cast<std::uint32_t>(p.text.size());
  const bool written =
      msgbase::write_message(msg, 0, &p.header, p.text.c_str(), text_length, text_length,
                             static_cast<std::uint32_t>(control.size()), control.c_str()) == 0;
  // A message that was not written must not look posted to whoever ran us.
  int code = 0;
  if (!written) {
    p.out << "\a\aERROR: " << (g_refusal.empty() ? "in writing message." : g_refusal) << "\n";
    code = 1;
  } else {
    // Read after the write: a *.MSG message takes its number in it, and a
    // Squish post may have purged older messages first. The *.MSG line has
    // always shown one above the new file's number.
    const std::uint32_t highest = area->highest_number;
    const std::uint32_t shown = (p.areaType & msgbase::AREA_TYPE_SQUISH) ? highest : highest + 1;
    p.out << upper_case(p.areaDir) << " => "
          << static_cast<std::int16_t>(static_cast<std::uint16_t>(shown)) << "\n";
  }
  msgbase::close_message(msg);
  msgbase::close_area(area);
  msgbase::close_layer();
  return code;
}

}  // namespace

Poster::Poster(std::ostream& output) : out(output) {
  set_from(*this, kBannerName);
  set_to(*this, "ALL");
  set_subject(*this, "MESSAGE INCOMPLETE");
}

void warn_unknown(Poster& p, std::string_view what) {
  p.out << "WARNING: unknown command - " << what << "\n";
}

void stop_with(Poster& p, std::string_view message) {
  p.out << "\a\a" << message << "\n";
  throw Stop{1};
}

void set_from(Poster& p, std::string_view value) {
  set_field(p.header.from, value);
}
void set_to(Poster& p, std::string_view value) {
  set_field(p.header.to, value);
}
void set_subject(Poster& p, std::string_view value) {
  set_field(p.header.subject, value);
}

void set_origin(Poster& p, std::string_view value) {
  p.originLine = std::string(kOriginPrefix) + std::string(value.substr(0, kMaxOriginText));
}

void set_area_dir(Poster& p, std::string_view value) {
  p.areaDir = std::string(value.substr(0, kMaxAreaDir));
}

void set_editor(Poster& p, std::string_view value) {
  p.editorPath = std::string(value.substr(0, kMaxEditorPath));
}

void set_sender(Poster& p, std::string_view address) {
  if (!parse_address(address, p.header.orig)) p.incomplete = true;
  p.originAddress = origin_address_text(p.header.orig);
}

void set_receiver(Poster& p, std::string_view address) {
  if (!parse_address(address, p.header.dest)) p.incomplete = true;
}

int run_poster(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // Refused before any switch reads a file: a mistyped --dry-run must not post.
  const LongOptions options = find_long_options(args);
  if (!options.unknown.empty()) {
    out << "quiller: unknown option '" << options.unknown
        << "'; usage: quiller [--dry-run] <args>   (or --help, --version)\n";
    return kExitUsage;
  }
  // The Unix forms of asking; -H stays the program's own, which ends with 1.
  if (options.help || options.version) {
    if (options.help)
      print_help(out);
    else
      out << kBannerName << "\n";
    return 0;
  }
  err << "\n" << kBannerName << "\n" << kCreditLine << "\n";
  err.flush();
  g_wait_stream = &err;
  if (args.empty()) {
    print_help(out);
    return 1;
  }
  Poster p(out);
  p.dryRun = options.dryRun;
  int code;
  try {
    process_arguments(p, args);
    code = post(p);
  } catch (const Stop& stop) {
    code = stop.exit_code;
  }
  out.flush();
  g_wait_stream = nullptr;
  msgbase::set_change_notice(nullptr);
  g_out_stream = nullptr;
  return code;
}

}  // namespace quiller

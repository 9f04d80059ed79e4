// The state of one poster run: the message header being filled, the area to
// write to, the origin line and the text, with the setters that switches and
// configuration keywords share, and the main flow that posts the message.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "quiller/msgbase/msgbase.h"

namespace quiller {

inline constexpr const char* kBannerName = "Quiller v2.1";
inline constexpr const char* kOriginPrefix = " * Origin: ";
inline constexpr const char* kDefaultConfig = "QUILLER.CFG";
inline constexpr std::uint16_t kTypeMsgEcho = msgbase::AREA_TYPE_MSG | msgbase::AREA_TYPE_ECHO;

// Field limits of the settings (the header fields carry their own widths).
inline constexpr std::size_t kMaxAreaDir = 159;
inline constexpr std::size_t kMaxEditorPath = 79;
inline constexpr std::size_t kMaxConfigPath = 80;
inline constexpr std::size_t kMaxOriginText = 55;

// A long option the poster does not know.
inline constexpr int kExitUsage = 64;

// The stored text length is a 16-bit word, so the text must stay below this.
inline constexpr std::size_t kTextLimit = 65536;

struct Poster {
  explicit Poster(std::ostream& output);

  std::ostream& out;  // every message of the run; the banner goes elsewhere
  msgbase::MsgHeader header;
  std::string areaDir = ".";
  std::uint16_t areaType = kTypeMsgEcho;
  std::string originLine = std::string(kOriginPrefix) + "Unknown";
  std::string originAddress;  // "(z:n/f.p)" once a sending address is given
  std::string text;           // empty until a contents file gave some
  std::string contentsPath;   // the file the text came from
  std::string editorPath;     // kept, never used
  std::string configPath = kDefaultConfig;
  bool incomplete = false;  // an address had too few parts
  bool dryRun = false;      // show the message, store nothing
};

// Ends the run with an exit code; thrown by the steps, caught by run_poster.
struct Stop {
  int exit_code = 1;
};

// "WARNING: unknown command - <what>" and the run goes on.
void warn_unknown(Poster& p, std::string_view what);
// Two BEL, the message, a line break; then Stop{1}.
[[noreturn]] void stop_with(Poster& p, std::string_view message);

void set_from(Poster& p, std::string_view value);
void set_to(Poster& p, std::string_view value);
void set_subject(Poster& p, std::string_view value);
void set_origin(Poster& p, std::string_view value);
void set_area_dir(Poster& p, std::string_view value);
void set_editor(Poster& p, std::string_view value);
void set_sender(Poster& p, std::string_view address);
void set_receiver(Poster& p, std::string_view address);

// The whole program after its name: banner on `err`, everything else on
// `out`. Returns the exit code.
int run_poster(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace quiller

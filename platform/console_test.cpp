// The screen's characters and colours: code page 437 as the Unicode a UTF-8
// terminal or the Windows console shows, bytes everywhere else, and the
// terminal's own colours back at the end.
#include "platform/console.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/cp437.h"

namespace platform {
namespace {

// Known characters of every region of the upper half: letters, currency,
// frames, shading and blocks, Greek and mathematics.
TEST(Cp437, UpperHalfIsTheCharactersThePcShows) {
  const struct {
    unsigned char byte;
    char16_t unicode;
  } known[] = {
      {0x80, u'Ç'}, {0x81, u'ü'}, {0x82, u'é'},      {0x84, u'ä'}, {0x8E, u'Ä'}, {0x94, u'ö'},
      {0x99, u'Ö'}, {0x9A, u'Ü'}, {0x9B, u'¢'},      {0x9C, u'£'}, {0x9E, u'₧'}, {0x9F, u'ƒ'},
      {0xA4, u'ñ'}, {0xA8, u'¿'}, {0xA9, u'⌐'},      {0xAE, u'«'}, {0xB0, u'░'}, {0xB1, u'▒'},
      {0xB2, u'▓'}, {0xB3, u'│'}, {0xB4, u'┤'},      {0xBA, u'║'}, {0xBB, u'╗'}, {0xBC, u'╝'},
      {0xBF, u'┐'}, {0xC0, u'└'}, {0xC3, u'├'},      {0xC4, u'─'}, {0xC5, u'┼'}, {0xC8, u'╚'},
      {0xC9, u'╔'}, {0xCD, u'═'}, {0xCE, u'╬'},      {0xD9, u'┘'}, {0xDA, u'┌'}, {0xDB, u'█'},
      {0xDC, u'▄'}, {0xDF, u'▀'}, {0xE0, u'α'},      {0xE1, u'ß'}, {0xE3, u'π'}, {0xE6, u'µ'},
      {0xEA, u'Ω'}, {0xEC, u'∞'}, {0xF1, u'±'},      {0xF8, u'°'}, {0xFA, u'·'}, {0xFB, u'√'},
      {0xFD, u'²'}, {0xFE, u'■'}, {0xFF, u'\u00A0'},
  };
  for (const auto& k : known)
    EXPECT_EQ(static_cast<int>(cp437_unicode(k.byte)), static_cast<int>(k.unicode))
        << std::hex << int(k.byte);

  // The lower half stays as it is, the bell included; the upper half is 128
  // different printable characters, none of them ASCII or a control.
  for (int b = 0; b < 0x80; ++b) EXPECT_EQ(cp437_unicode(static_cast<unsigned char>(b)), b);
  std::set<char16_t> upper;
  for (int b = 0x80; b < 0x100; ++b) {
    const char16_t u = cp437_unicode(static_cast<unsigned char>(b));
    EXPECT_GE(u, 0xA0) << std::hex << b;
    upper.insert(u);
  }
  EXPECT_EQ(upper.size(), 128u);
}

TEST(Cp437, Utf8OfOneTwoAndThreeBytes) {
  EXPECT_EQ(cp437_to_utf8("A\a\xC9\xCD\xBB J\x81rgen\xE1\xFE"),
            "A\a\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 J\xC3\xBCrgen\xC3\x9F\xE2\x96\xA0");
  EXPECT_EQ(cp437_to_utf8(""), "");
}

// Only a terminal that reads UTF-8 gets the characters; a file or pipe
// under the same locale keeps the bytes, and the bell stays a bell.
TEST(Console, Utf8TerminalGetsTheCharactersOthersTheBytes) {
  const std::string text = "\xB0\xB1\xB2 \xC4\xCD\xBA\xC9 M\x81ller";
  const struct {
    Console console;
    std::string shown;
  } cases[] = {
      {Console(true, Console::Characters::kUtf8),
       "\xE2\x96\x91\xE2\x96\x92\xE2\x96\x93 \xE2\x94\x80\xE2\x95\x90\xE2\x95\x91\xE2\x95\x94"
       " M\xC3\xBCller\x1b[K\n\a"},
      {Console(false, Console::Characters::kUtf8), text + "\n\a"},
      {Console(true, Console::Characters::kBytes), text + "\x1b[K\n\a"},
  };
  for (auto c : cases) {
    testing::internal::CaptureStdout();
    c.console.line(text);
    c.console.bell();
    c.console.flush();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.shown);
  }
}

// The colours are put back once, and only where the program set any.
TEST(Console, ResetOnlyAfterAColour) {
  Console tty(true, Console::Characters::kUtf8);
  testing::internal::CaptureStdout();
  tty.reset();
  tty.line("a");
  tty.colour(11, 1);
  tty.line("b");
  tty.reset();
  tty.reset();
  tty.line("c");
  tty.flush();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "a\x1b[K\n\x1b[96;44mb\n\x1b[0mc\x1b[K\n");

  Console plain(false);
  Console old_console(true, false);
  for (Console* c : {&plain, &old_console}) {
    testing::internal::CaptureStdout();
    c->colour(11, 1);
    c->line("x");
    c->reset();
    c->flush();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "x\n");
  }
}

}  // namespace
}  // namespace platform

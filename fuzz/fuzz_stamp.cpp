// stamp_from_text on any header date text, checked against the C library's
// own scanf reading of the same four forms.
#include <cstdio>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_support.h"
#include "quiller/msgbase/stamps.h"

namespace {

using msgbase::DosStamp;

int month_of(const char* word) {
  for (int m = 0; m < 12; ++m) {
    const char* name = msgbase::MONTH_NAMES[m];
    std::size_t i = 0;
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    while (name[i] != '\0' &&
           lower(static_cast<unsigned char>(word[i])) == lower(static_cast<unsigned char>(name[i])))
      ++i;
    if (name[i] == '\0' && word[i] == '\0') return m + 1;
  }
  return 1;
}

struct Parsed {
  bool found = false;
  long day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
};

Parsed reference(const char* text) {
  Parsed p;
  int n[6] = {};
  char word[21] = {};
  if (std::sscanf(text, "%d %20s %d %d:%d:%d", &n[0], word, &n[1], &n[2], &n[3], &n[4]) == 6) {
    p = {true, n[0], month_of(word), n[1], n[2], n[3], n[4]};
  } else if (std::sscanf(text, "%d %20s %d %d:%d", &n[0], word, &n[1], &n[2], &n[3]) == 5) {
    p = {true, n[0], month_of(word), n[1], n[2], n[3], 0};
  } else if (std::sscanf(text, "%*s %d %20s %d %d:%d", &n[0], word, &n[1], &n[2], &n[3]) == 5) {
    p = {true, n[0], month_of(word), n[1], n[2], n[3], 0};
  } else if (std::sscanf(text, "%d/%d/%d %d:%d:%d", &n[0], &n[1], &n[2], &n[3], &n[4], &n[5]) ==
             6) {
    p = {true, n[1], n[0], n[2], n[3], n[4], n[5]};
  }
  return p;
}

// scanf's reading of a number too long for an int is not defined; such texts
// are still fed to the reader, only not compared.
bool has_long_number(const char* text) {
  int run = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    run = (*c >= '0' && *c <= '9') ? run + 1 : 0;
    if (run >= 10) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::setup(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::on_input(data, size);
  // The reader's contract: a buffer of 20 bytes holding at most 19 characters.
  std::size_t length = 0;
  while (length < size && length < 19 && data[length] != 0) ++length;
  std::unique_ptr<char[]> text(new char[20]());
  std::memcpy(text.get(), data, length);
  char before[20];
  std::memcpy(before, text.get(), 20);

  DosStamp stamp{0xFFFF, 0xFFFF};
  msgbase::stamp_from_text(text.get(), &stamp);

  if (length == 0) {
    // The current time, as "05 Mar 92 14:07:09", and the default stamp.
    FUZZ_CHECK(std::strlen(text.get()) == 18);
    FUZZ_CHECK(stamp.date == msgbase::DEFAULT_STAMP.date &&
               stamp.time == msgbase::DEFAULT_STAMP.time);
    return 0;
  }
  FUZZ_CHECK(std::memcmp(before, text.get(), 20) == 0);
  if (has_long_number(text.get())) return 0;

  Parsed p = reference(text.get());
  DosStamp want = msgbase::DEFAULT_STAMP;
  if (p.found) {
    want.date =
        static_cast<std::uint16_t>((p.day & 31) | (p.month & 15) << 5 | ((p.year - 80) & 127) << 9);
    want.time = static_cast<std::uint16_t>(((p.second >> 1) & 31) | (p.minute & 63) << 5 |
                                           (p.hour & 31) << 11);
  }
  FUZZ_CHECK(stamp.date == want.date);
  if (p.second < 0) {
    // How a negative second is halved is not settled; the rest of the word is.
    FUZZ_CHECK((stamp.time & ~31u) == (want.time & ~31u));
  } else {
    FUZZ_CHECK(stamp.time == want.time);
  }
  return 0;
}

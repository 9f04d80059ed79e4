// Checks shared by the message-base targets.
#pragma once

#include <cstring>

#include "fuzz/fuzz_support.h"
#include "quiller/msgbase/msgbase.h"

namespace fuzz {

// A header as read from any stored message: names, subject and date text end
// within their fields, and the names and subject carry no control bytes.
inline void check_read_header(const msgbase::MsgHeader& h) {
  auto clean = [](const char* field, std::size_t width) {
    FUZZ_CHECK(std::memchr(field, 0, width) != nullptr);
    for (const char* c = field; *c != '\0'; ++c) FUZZ_CHECK(static_cast<unsigned char>(*c) >= 32);
  };
  clean(h.from, sizeof h.from);
  clean(h.to, sizeof h.to);
  clean(h.subject, sizeof h.subject);
  FUZZ_CHECK(std::memchr(h.fts_date, 0, sizeof h.fts_date) != nullptr);
}

}  // namespace fuzz

// Helpers for the end-to-end tests of areatool: running it in a board
// directory, and Squish messages with every header field chosen.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fields.h"
#include "quiller/msgbase/msgbase.h"
#include "testsupport/post_message.h"
#include "testsupport/testsupport.h"

namespace areatool::test {

inline testsupport::RunResult areatool(const std::vector<std::string>& args,
                                       const std::string& cwd) {
  return testsupport::run(testsupport::program("areatool"), args, cwd);
}

// Runs areatool and expects it to succeed, printing exactly `out` and no error.
inline void expect_prints(const std::vector<std::string>& args, const std::string& cwd,
                          const std::string& out) {
  const testsupport::RunResult r = areatool(args, cwd);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, out);
}

using platform::set_field;

// Stores one message with the layer, as a poster would: create, one write, close.
inline bool store(msgbase::AreaHandle* area, const msgbase::MsgHeader& h,
                  const std::string& control, const std::string& text) {
  return testsupport::post_message(area, h, control, text);
}

}  // namespace areatool::test

// The failure idiom: each return type's failure value, and the error word
// kept across a clean-up unless the operation's own failure is to stand.
#include "quiller/msgbase/failure.h"

#include <gtest/gtest.h>

#include <memory>

namespace msgbase {
namespace {

TEST(Failure, GivesEachReturnTypesFailureValueAndLeavesTheReason) {
  auto as_bool = []() -> bool { return fail(MB_NO_MEMORY); };
  auto as_handle = []() -> AreaHandle* { return fail(MB_NOT_FOUND); };
  auto as_owner = []() -> std::unique_ptr<int> { return fail(MB_FILE_ERROR); };
  auto as_status = []() -> std::int16_t { return fail(MB_WRITE_FAILED); };
  auto as_count = []() -> std::uint32_t { return fail(MB_BAD_HANDLE); };
  msgbase_error = MB_OK;
  EXPECT_FALSE(as_bool());
  EXPECT_EQ(msgbase_error, MB_NO_MEMORY);
  EXPECT_EQ(as_handle(), nullptr);
  EXPECT_EQ(msgbase_error, MB_NOT_FOUND);
  EXPECT_EQ(as_owner(), nullptr);
  EXPECT_EQ(msgbase_error, MB_FILE_ERROR);
  EXPECT_EQ(as_status(), -1);
  EXPECT_EQ(msgbase_error, MB_WRITE_FAILED);
  EXPECT_EQ(as_count(), ALL_ONES);
  EXPECT_EQ(msgbase_error, MB_BAD_HANDLE);
  EXPECT_EQ(fail(MB_NOT_FOUND, 0u), 0u);
  EXPECT_EQ(msgbase_error, MB_NOT_FOUND);
  EXPECT_EQ(succeed(7), 7);
  EXPECT_EQ(msgbase_error, MB_OK);
}

TEST(Failure, KeepErrorPutsBackTheReasonUnlessDropped) {
  msgbase_error = MB_WRITE_FAILED;
  {
    KeepError keep;
    msgbase_error = MB_FILE_ERROR;  // a clean-up step that failed too
  }
  EXPECT_EQ(msgbase_error, MB_WRITE_FAILED);
  {
    KeepError keep;
    keep.drop();
    msgbase_error = MB_NO_MEMORY;
  }
  EXPECT_EQ(msgbase_error, MB_NO_MEMORY);
}

}  // namespace
}  // namespace msgbase

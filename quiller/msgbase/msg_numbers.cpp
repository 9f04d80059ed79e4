// The message-number list of a *.MSG area, read from the directory's names,
// and the choice of the number a new message tries.
#include <algorithm>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "platform/paths.h"
#include "quiller/msgbase/address.h"
#include "quiller/msgbase/files.h"
#include "quiller/msgbase/msg_area.h"
#include "quiller/msgbase/msg_format.h"

namespace msgbase::msg {

namespace {

void set_numbers(AreaHandle* area, MsgData* d, std::vector<std::uint16_t> numbers) {
  d->numbers = std::move(numbers);
  area->message_count = static_cast<std::uint32_t>(d->numbers.size());
}

bool is_message_name(const std::string& name) {
  return platform::wildcard_match("*.msg", name);
}

// Message 1 of an echo area holds the high-water mark, never a message.
std::uint32_t past_high_water(const AreaHandle* area, std::uint32_t n) {
  return area->echo && n == kHighWaterNumber ? kHighWaterNumber + 1 : n;
}

}  // namespace

bool scan_directory(AreaHandle* area, MsgData* d, std::uint32_t* highest_name) {
  std::vector<std::uint16_t> fresh;
  std::uint32_t highest_seen = 0;
  std::uint32_t highest = area->highest_number;
  try {
    auto listed = platform::list_directory(d->base_path, [](const std::string& name) {
      return is_message_name(name) && leading_number(name.c_str()) != 0;
    });
    // A directory that cannot be read is no empty area.
    if (!listed) return fail(MB_NOT_FOUND);
    for (const platform::ListedEntry& entry : listed->entries) {
      if (!entry.normal || !is_message_name(entry.name)) continue;
      const std::uint16_t number = leading_number(entry.name.c_str());
      highest_seen = std::max<std::uint32_t>(highest_seen, number);
      // 0.MSG, a name that does not start with a digit, or a file too short
      // to hold a stored header
      if (number == 0 || entry.size < STORED_HEADER_SIZE) continue;
      fresh.push_back(number);
      highest = std::max<std::uint32_t>(highest, number);
    }
  } catch (const std::bad_alloc&) {
    return fail(MB_NO_MEMORY);
  }
  sort_numbers(fresh.data(), fresh.size());
  area->highest_number = highest;
  set_numbers(area, d, std::move(fresh));
  if (highest_name != nullptr) *highest_name = highest_seen;
  return true;
}

std::uint32_t find_number(const MsgData* d, std::uint32_t number) {
  auto at = std::find(d->numbers.begin(), d->numbers.end(), number);
  return at == d->numbers.end() ? ALL_ONES : static_cast<std::uint32_t>(at - d->numbers.begin());
}

bool insert_number(AreaHandle* area, MsgData* d, std::uint32_t number) {
  auto n = static_cast<std::uint16_t>(number);
  auto at = std::lower_bound(d->numbers.begin(), d->numbers.end(), n);
  if (at != d->numbers.end() && *at == n) return true;
  try {
    d->numbers.insert(at, n);
  } catch (const std::bad_alloc&) {
    return false;
  }
  area->message_count = static_cast<std::uint32_t>(d->numbers.size());
  return true;
}

void forget_number(AreaHandle* area, MsgData* d, std::uint32_t number) {
  std::uint32_t index = find_number(d, number);
  if (index != ALL_ONES) {
    d->numbers.erase(d->numbers.begin() + index);
    area->message_count = static_cast<std::uint32_t>(d->numbers.size());
  }
  if (number == area->highest_number)
    area->highest_number = d->numbers.empty() ? 0 : d->numbers.back();
}

bool claim_number(AreaHandle* area, std::uint32_t* n) {
  *n = past_high_water(area, *n);
  area->highest_number = *n;
  return *n <= kLargestNumber;
}

// Numbers whose files are still being written count as taken, so that a
// poster that lost a number does not keep landing on the one the winner
// takes next.
bool skip_taken(AreaHandle* area, MsgData* d, std::uint32_t* n) {
  std::uint32_t highest_name = 0;
  if (!scan_directory(area, d, &highest_name)) return false;
  *n = past_high_water(area, std::max({area->highest_number, *n, highest_name}) + 1);
  return true;
}

// The one after the highest the last scan found. A file another program
// made under it since is met by the exclusive naming, which goes back to
// the directory then; looking first would cost one more read of the whole
// directory on every post.
bool first_number(AreaHandle* area, std::uint32_t* number) {
  std::uint32_t n = area->highest_number + 1;
  if (!claim_number(area, &n)) return fail(MB_FILE_ERROR);
  *number = n;
  return true;
}

bool resolve_number(AreaHandle* area, const MsgData* d, std::uint16_t mode, std::uint32_t* number) {
  const std::uint32_t count = area->message_count;
  if (*number == NUMBER_CURRENT) {
    *number = area->current_number;
  } else if (*number == NUMBER_PREVIOUS || *number == NUMBER_NEXT) {
    std::uint32_t found = 0;
    if (*number == NUMBER_PREVIOUS) {
      for (std::uint32_t i = count; i-- > 0 && found == 0;)
        if (d->numbers[i] < area->current_number) found = d->numbers[i];
    } else {
      for (std::uint32_t i = 0; i < count && found == 0; ++i)
        if (d->numbers[i] > area->current_number) found = d->numbers[i];
    }
    if (found == 0) return fail(MB_NOT_FOUND);
    area->current_number = *number = found;
  } else if (mode != OPEN_CREATE && find_number(d, *number) == ALL_ONES) {
    return fail(MB_NOT_FOUND);
  }
  return true;
}

}  // namespace msgbase::msg

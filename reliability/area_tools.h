// Changing Squish bases for the trials through the message-base layer.
#pragma once

#include <string>
#include <vector>

namespace reliability {

// Deletes the given message numbers under the area lock, highest first so
// that the numbers given keep naming the messages they named before.
bool delete_squish_messages(const std::string& base_path, std::vector<unsigned long> numbers,
                            std::string* why);

// Writes `text` over message `number` of a Squish base, under its lock.
bool replace_squish_message(const std::string& base_path, unsigned long number,
                            const std::string& text, std::string* why);

// Posts each text as a new message through one open base, unlocked, as a
// tosser past the lock's limit writes; after each post that returned, one
// byte more goes into `marks`, so that a cut's state tells which had.
bool post_squish_messages(const std::string& base_path, const std::string& marks,
                          const std::vector<std::string>& texts, std::string* why);

}  // namespace reliability

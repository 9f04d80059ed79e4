// Internal to the Windows host: names as the wide calls take them, and the
// host's error codes as errno values.
#pragma once

#include <string>
#include <string_view>

namespace platform::win32 {

// The programs' bytes are taken as UTF-8.
std::wstring wide(std::string_view utf8);
std::string narrow(std::wstring_view w);
std::wstring to_host(const std::string& path);  // "" is the current directory
int errno_from_win32(unsigned long error);

}  // namespace platform::win32

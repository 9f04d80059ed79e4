// Internal to the Windows host: windows.h as its files take it, names as the
// wide calls take them, and the host's error codes as errno values.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <string_view>

namespace platform::win32 {

// The programs' bytes are taken as UTF-8.
std::wstring wide(std::string_view utf8);
std::string narrow(std::wstring_view w);
std::wstring to_host(const std::string& path);  // "" is the current directory
int errno_from_win32(unsigned long error);

}  // namespace platform::win32

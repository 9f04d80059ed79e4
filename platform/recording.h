// Internal to the platform layer: the disk-change record of the test build.
// The wrappers of calls.cpp call these after a call that changed the disk
// succeeded; each writes one record when PLATFORM_RECORD names a file, and
// leaves errno as it was.
#pragma once

#include <cstdint>
#include <string>

#include "platform/host.h"

namespace platform::record {

#ifdef PLATFORM_FAULT_INJECTION
void opened(const std::string& path, const host::OpenHow& how, host::Handle h);
// `at` -1: the bytes went at the position the call left, less their count.
void wrote(host::Handle h, const void* buf, long n, std::int64_t at);
void truncated(host::Handle h, std::uint64_t length);
void synced(host::Handle h);
void renamed(const std::string& from, const std::string& to);
void linked(const std::string& from, const std::string& to);
void unlinked(const std::string& path);
void made_directory(const std::string& path);
void removed_directory(const std::string& path);
void changed_mode(host::Handle h, std::uint32_t mode);
#else
inline void opened(const std::string&, const host::OpenHow&, host::Handle) {}
inline void wrote(host::Handle, const void*, long, std::int64_t) {}
inline void truncated(host::Handle, std::uint64_t) {}
inline void synced(host::Handle) {}
inline void renamed(const std::string&, const std::string&) {}
inline void linked(const std::string&, const std::string&) {}
inline void unlinked(const std::string&) {}
inline void made_directory(const std::string&) {}
inline void removed_directory(const std::string&) {}
inline void changed_mode(host::Handle, std::uint32_t) {}
#endif

}  // namespace platform::record

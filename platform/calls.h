// Internal to the platform layer: the host's calls as the rest of the layer
// makes them. Each one that a test may make fail asks the fault plans first,
// and each one that changes the disk is recorded once it has; the results
// are the host's (host.h). Written once, so that every host counts and
// records the same calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/host.h"

namespace platform::sys {

using host::Handle;

Handle open(const std::string& path, const host::OpenHow& how);
// The plans may fail a transfer or halve it (short_transfer_pending() then says so).
long read(Handle h, void* buf, std::size_t n, std::int64_t at);
long write(Handle h, const void* buf, std::size_t n, std::int64_t at);
std::int64_t seek(Handle h, std::int64_t offset, host::Whence whence);
std::int64_t tell(Handle h);
int truncate(Handle h, std::uint64_t length);
int sync(Handle h);
int sync_data(Handle h);
int lock(Handle h, bool exclusive, std::uint64_t offset, std::uint64_t length);
int unlock(Handle h, std::uint64_t offset, std::uint64_t length);
int set_mode(Handle h, std::uint32_t mode);
int set_owner(Handle h, std::uint32_t user, std::uint32_t group);
// Renames and links are one kind for the plans, removals another; a new
// directory is made as a file is created.
int rename(const std::string& from, const std::string& to);
int rename_noreplace(const std::string& from, const std::string& to);
int link(const std::string& from, const std::string& to);
int unlink(const std::string& path);
int unlink_at(host::Walk& walk, const std::string& name);
int make_directory(const std::string& path, std::uint32_t mode);
int remove_directory(const std::string& path);
// Every read of a directory's names starts here.
int open_walk(const std::string& dir, bool no_follow, host::Walk* walk);
// Forces a directory's entries to disk: a sync for the plans, whether or not
// the host could open the directory for it.
int sync_directory(const std::string& dir);

}  // namespace platform::sys

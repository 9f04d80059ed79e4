// DOS path names on the host.
//
// A DOS path may use '\' or '/' and may start with a drive ("C:"). On a
// host with one case-sensitive file tree the drive is dropped and '\'
// becomes '/'; on Windows the drive keeps its meaning and '/' becomes '\'.
// Names are matched without regard to ASCII case: a component that does not
// exist as written is looked up among the entries of its directory (the
// first in byte order when several match); on Windows the host does that.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Pure text mapping: "C:\RPT\A.TXT" -> "/RPT/A.TXT", "\" -> "/", "a\b" ->
// "a/b"; on Windows "C:/RPT/A.TXT" -> "C:\RPT\A.TXT".
// An empty path stays empty.
std::string dos_to_host(std::string_view dos);

// True when the path starts with a drive that this host drops ("C:\\X" on a
// host with one tree; never on Windows).
bool drive_dropped(std::string_view dos);

// The host path of an existing file or directory named by a DOS path, matched
// case-insensitively component by component. Components that match nothing are
// kept as written, so the result also names where a new file would be made.
std::string resolve_path(std::string_view dos);

// The directory part of a DOS path as text in the host's form, with no lookup:
// "C:\MAIL\AREA" -> "/MAIL". It is a DOS path itself.
std::string directory_of(std::string_view dos);

// The DOS path as written, with its last component spelled as the directory
// holds it ("Mail\LOCAL.sqd" found as local.sqd -> "Mail\local.sqd").
std::string spelled_as_found(std::string_view dos);

// The last component and everything before it ("a/b/c" -> "a/b", "c").
// The directory part of a bare name is empty. On Windows both separators
// split, and the directory part of "C:\x" is "C:\", that of "C:x" is "C:".
std::string directory_part(std::string_view host_path);
std::string name_part(std::string_view host_path);

// ASCII case-insensitive equality of two byte strings.
bool equal_nocase(std::string_view a, std::string_view b);

// DOS wildcard match ('*' any run, '?' one byte), ASCII case ignored.
bool wildcard_match(std::string_view pattern, std::string_view name);

}  // namespace platform

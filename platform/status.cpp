// The one table from host errors to the programs' failure codes.
#include "platform/status.h"

#include <cerrno>
#include <cstring>

namespace platform {

Status status_from_errno(int err, std::string_view path) {
  int code;
  switch (err) {
    case 0:
      code = kDeviceIo;
      break;  // a failure with no reason given
    case ENOENT:
      code = kFileNotFound;
      break;
    case ENOTDIR:
      code = kPathNotFound;
      break;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EEXIST:
    case ETXTBSY:
    case ELOOP:   // a link where a file of ours must stand
    case EMLINK:  // a file of ours with a second name
      code = kPathFileAccess;
      break;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
    case EFBIG:
      code = kDiskFull;
      break;
    case EMFILE:
    case ENFILE:
      code = kTooManyFiles;
      break;
    case EAGAIN:
    case EDEADLK:
    case ENOLCK:
      code = kPermissionDenied;
      break;
    case EBADF:
      code = kBadFileNumber;
      break;
    case EINVAL:
    case ENAMETOOLONG:
      code = kInvalidArgument;
      break;
    default:
      code = kDeviceIo;
      break;  // EIO and the rest
  }
  return Status{code, err, std::string(path)};
}

// The host text and the path are each left out when absent: failure(52, "a.txt") has sys 0 and
// gives "52: a.txt".
std::string Status::message() const {
  std::string m = std::to_string(code);
  if (sys != 0) m += std::string(" (") + std::strerror(sys) + ")";
  if (!path.empty()) m += ": " + path;
  return m;
}

}  // namespace platform

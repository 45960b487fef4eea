#include "base/errors.h"

#include <cerrno>

namespace faehre {

int win_error_from_errno(int err) noexcept {
  switch (err) {
    case ENOENT:
      return win_error::NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return win_error::ACCESS_DENIED;
    case EEXIST:
      return win_error::ALREADY_EXISTS;
    case EINVAL:
      return win_error::INVALID_PARAMETER;
    case ELOOP:
      return win_error::CANT_RESOLVE_FILENAME;
    case ENOTDIR:
      return win_error::DIRECTORY;
    case ENAMETOOLONG:
      return win_error::FILENAME_EXCED_RANGE;
    case ENOSPC:
    case EDQUOT:
      return win_error::DISK_FULL;
    case EMFILE:
    case ENFILE:
      return win_error::TOO_MANY_OPEN_FILES;
    case ENOMEM:
      return win_error::NOT_ENOUGH_MEMORY;
    case EIO:
      return win_error::WRITE_FAULT;
    default:
      return win_error::GEN_FAILURE;
  }
}

}  // namespace faehre

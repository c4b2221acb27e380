// input_status.h - an input's status for the output file's tests, which
// take from it only the permission bits.
#pragma once

#include "platform/platform.h"

namespace vostrel::test {

// An input's status that gives only its permission bits.
inline platform::file_status with_mode(int permissions) {
  platform::file_status status;
  status.permissions = permissions;
  return status;
}

}  // namespace vostrel::test

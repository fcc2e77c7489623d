#pragma once
// The error texts of failed system calls, the same everywhere the page can see one:
// the C library's description followed by " (os error N)".
#include <cerrno>
#include <string>

#include "core/result.h"

namespace shell::os {

std::string os_error_text(int code);
inline Error os_error(int code = errno) { return err(os_error_text(code)); }

}  // namespace shell::os

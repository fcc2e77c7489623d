#include "os/error.h"

#include <cstring>

namespace shell::os {

namespace {

// Adapts strerror_r to either of its two C library signatures.
[[maybe_unused]] const char* strerror_result(int result, const char* buffer) { return result == 0 ? buffer : nullptr; }
[[maybe_unused]] const char* strerror_result(const char* result, const char*) { return result; }

}  // namespace

std::string os_error_text(int code) {
  char buffer[256];
  const char* description = strerror_result(::strerror_r(code, buffer, sizeof buffer), buffer);
  std::string text = description != nullptr ? description : "Unknown error";
  return text + " (os error " + std::to_string(code) + ")";
}

}  // namespace shell::os

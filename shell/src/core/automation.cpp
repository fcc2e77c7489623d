/*
 * Only the exact value "1" switches automation on; "true" or "01" do not.
 */
#include "core/automation.h"

#include <cstdlib>

namespace shell {

bool automation_enabled() {
  const char* v = std::getenv("SHELL_AUTOMATION");
  return v && std::string_view(v) == "1";
}

}  // namespace shell

#pragma once
// Test seams: commands reached as "plugin:automation|<name>", only when automation is on
// (SHELL_AUTOMATION=1). They are outside the capability set, so they exist in no normal run.
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core/invocation.h"

namespace shell {

// What switches automation on for this run (WebDriver, the test seams): SHELL_AUTOMATION=1.
bool automation_enabled();

class AutomationCommands {
 public:
  using Command = std::function<void(Invocation&&)>;
  void set_enabled(bool on) { enabled_ = on; }
  bool enabled() const { return enabled_; }
  void add(std::string name, Command command) { commands_[std::move(name)] = std::move(command); }
  // The command of that name while automation is on; null otherwise.
  const Command* find(std::string_view name) const {
    auto it = commands_.find(name);
    return enabled_ && it != commands_.end() ? &it->second : nullptr;
  }

 private:
  bool enabled_ = false;
  std::map<std::string, Command, std::less<>> commands_;
};

}  // namespace shell

// Ending the program, and starting it again (after an update has been installed).
#include "core/app.h"
#include "core/args.h"
#include "core/platform.h"
#include "plugins/plugins.h"
#include "plugins/process/relaunch.h"

namespace shell::plugins::process {

namespace {

class Plugin final : public shell::Plugin {
 public:
  std::string_view name() const override { return "process"; }

  void setup(App& app) override { app_ = &app; }

  bool handle(std::string_view command, Invocation&& inv) override {
    if (command == "exit") {
      auto code = arg_optional_as<std::int32_t>(inv, "code");
      if (!code) {
        inv.responder.reject(code.error());
        return true;
      }
      inv.responder.resolve(nullptr);
      leave(code.value().value_or(0));
      return true;
    }
    if (command == "restart") {
      auto target = relaunch_target();
      if (!target) {
        inv.responder.reject(target.error());
        return true;
      }
      auto started = start_program(target.value());
      if (!started) {
        inv.responder.reject(started.error());
        return true;
      }
      inv.responder.resolve(nullptr);
      leave(0);
      return true;
    }
    return false;
  }

 private:
  // Leaves through the event loop, so the shell shuts its plugins down before the process ends.
  void leave(int code) {
    if (app_ && app_->platform())
      app_->platform()->exit(code);
    else
      std::exit(code);
  }

  App* app_ = nullptr;
};

}  // namespace

PluginPtr init() { return std::make_unique<Plugin>(); }

}  // namespace shell::plugins::process

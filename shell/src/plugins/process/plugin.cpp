// Ending the program, and starting it again (after an update has been installed).
#include "core/app.h"
#include "core/args.h"
#include "core/command_table.h"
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
    static const CommandTable<Plugin> commands = {
        {"exit", &Plugin::exit},
        {"restart", &Plugin::restart},
    };
    return commands.dispatch(*this, command, inv);
  }

 private:
  // The answer goes out before the program leaves.
  CommandResult exit(Invocation& inv) {
    ArgReader args(inv);
    auto code = args.optional<std::int32_t>("code");
    if (!args) return err(args.error());
    inv.responder.resolve(nullptr);
    leave(code->value_or(0));
    return CommandResult::answered();
  }

  CommandResult restart(Invocation& inv) {
    auto target = relaunch_target();
    if (!target) return err(target.error());
    auto started = start_program(target.value());
    if (!started) return err(started.error());
    inv.responder.resolve(nullptr);
    leave(0);
    return CommandResult::answered();
  }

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

#pragma once
// Collects the plugins and the command handler before the application is built.
#include <memory>
#include <vector>

#include "core/app.h"
#include "core/plugin.h"

namespace shell {

class Builder {
 public:
  static Builder default_builder() { return Builder(); }

  // A plugin whose name is already present replaces the earlier one, at the end of the list.
  Builder& plugin(PluginPtr p) {
    std::erase_if(plugins_, [&](const PluginPtr& q) { return q->name() == p->name(); });
    plugins_.push_back(std::move(p));
    return *this;
  }
  Builder& invoke_handler(CommandHandler h) {
    handler_ = std::move(h);
    return *this;
  }
  const std::vector<PluginPtr>& plugins() const { return plugins_; }
  const CommandHandler& handler() const { return handler_; }

  // The portable part of building: the app with its plugins and handler, no window yet.
  std::unique_ptr<App> into_app(AppContext context) && {
    return std::make_unique<App>(std::move(context), std::move(plugins_), std::move(handler_));
  }

 private:
  Builder() = default;
  std::vector<PluginPtr> plugins_;
  CommandHandler handler_;
};

}  // namespace shell

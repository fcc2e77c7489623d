#include "core/application.h"

#include "core/core_modules.h"
#include "core/path_module.h"
#include "core/permissions.h"
#include "core/window_module.h"
#include "core/window_system.h"

namespace shell {

Application::~Application() {
  if (app_) app_->shutdown();
  backend_.reset();
}

Result<std::unique_ptr<Application>> Application::build(Builder&& builder, AppContext&& context,
                                                        const BackendFactory& make_backend) {
  std::unique_ptr<Application> a(new Application());
  a->app_ = std::move(builder).into_app(std::move(context));
  a->backend_ = make_backend(*a->app_);
  a->app_->attach_platform(a->backend_.get());
  const AppContext& ctx = a->app_->context();
  auto capability = parse_capability(ctx.capability_json);
  if (!capability) return err("invalid capability set: " + capability.error());
  auto manifests = parse_permission_manifests(ctx.permission_manifests_json);
  if (!manifests) return err("invalid permission manifests: " + manifests.error());
  a->app_->set_permissions(std::make_shared<PermissionChecker>(
      std::move(capability.value()), base_folders_from_env(ctx.config.identifier), std::move(manifests.value())));
  a->app_->add_core_module(make_event_module());
  a->app_->add_core_module(make_resources_module());
  a->app_->add_core_module(make_app_module());
  a->app_->add_core_module(make_window_module(*a->backend_));
  a->app_->add_core_module(make_webview_module(*a->backend_));
  a->app_->add_core_module(make_path_module());
  for (const char* unsupported : {"menu", "tray", "image"})
    a->app_->add_core_module(make_unsupported_module(unsupported));
  a->app_->set_automation(automation_enabled());
  if (auto r = a->backend_->init(); !r) return err(r.error());
  a->app_->setup_plugins();
  for (const auto& wc : a->app_->context().config.windows) {
    if (!wc.create) continue;
    if (auto r = a->backend_->create_window(wc); !r) return err(r.error());
  }
  return a;
}

int Application::run() {
  int code = backend_->run();
  app_->shutdown();
  return code;
}

App& Application::app() { return *app_; }

}  // namespace shell

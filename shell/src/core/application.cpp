#include "core/application.h"

#include <unistd.h>

#include <climits>
#include <future>

#include "core/core_modules.h"
#include "core/path_module.h"
#include "core/permissions.h"
#include "core/single_instance.h"
#include "core/window_module.h"
#include "core/window_system.h"
#include "os/base_folders.h"
#include "os/created_file.h"
#include "os/instance_lock.h"

namespace shell {

Application::~Application() {
  if (app_) app_->shutdown();
  backend_.reset();
}

namespace {

// How long a second start waits for the running copy to take its files, or to end.
constexpr auto kHandOverPatience = std::chrono::seconds(10);
// How long the running copy's window may take to answer one hand-over.
constexpr auto kWindowAnswersWithin = std::chrono::seconds(5);

std::string working_folder() {
  char cwd[PATH_MAX];
  return ::getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string("/");
}

// Hears later starts on the main thread, where the window lives.
SingleInstance::Receive hand_overs_to(App& app, WindowSystem& backend) {
  return [&app, &backend](const std::vector<std::string>& paths) {
    auto taken = std::make_shared<std::promise<bool>>();
    auto answer = taken->get_future();
    app.post_main([taken, &backend, paths] { taken->set_value(backend.take_hand_over(paths)); });
    const auto deadline = std::chrono::steady_clock::now() + kWindowAnswersWithin;
    while (answer.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      if (app.instance()->stopping() || std::chrono::steady_clock::now() >= deadline) return false;
    }
    return answer.get();
  };
}

}  // namespace

Result<std::unique_ptr<Application>> Application::build(Builder&& builder, AppContext&& context,
                                                        const BackendFactory& make_backend) {
  std::unique_ptr<Application> a(new Application());
  // The data folder first: a second copy on it must not start the web engine, which would
  // share its database and storage with the first.
  std::unique_ptr<SingleInstance> instance;
  const std::string data_folder = os::base_folders_from_env(context.config.identifier).app_data;
  if (!data_folder.empty()) {
    auto claimed =
        SingleInstance::claim(data_folder, hand_over_paths(os::command_line(), working_folder()), kHandOverPatience);
    if (!claimed) return err(claimed.error());
    if (claimed.value()->role() == SingleInstance::Role::handed_over) {
      a->handed_over_ = true;
      return a;
    }
    instance = std::move(claimed).value();
    // What a crash of the last run left of the program's own files goes before anything new is noted.
    const std::string notes = data_folder + "/leftovers";
    os::remove_noted_leftovers(notes);
    os::keep_notes_in(notes);
  }
  a->app_ = std::move(builder).into_app(std::move(context));
  a->backend_ = make_backend(*a->app_);
  a->app_->attach_platform(a->backend_.get());
  a->app_->set_instance(std::move(instance));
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
  if (SingleInstance* claimed = a->app_->instance()) claimed->listen(hand_overs_to(*a->app_, *a->backend_));
  return a;
}

int Application::run() {
  if (handed_over_) return 0;
  int code = backend_->run();
  app_->shutdown();
  return code;
}

App& Application::app() { return *app_; }

}  // namespace shell

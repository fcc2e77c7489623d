#include "core/core_modules.h"

#include "core/app.h"
#include "core/args.h"

namespace shell {

namespace {

class EventModule final : public Plugin {
 public:
  std::string_view name() const override { return "event"; }

  bool handle(std::string_view command, Invocation&& inv) override {
    App& app = *inv.app;
    if (command == "listen") {
      auto event = arg_string(inv, "event");
      if (!event) return fail(inv, event.error());
      auto handler = arg_as<std::uint32_t>(inv, "handler");
      if (!handler) return fail(inv, handler.error());
      if (!is_valid_event_name(event.value()))
        return fail(inv, "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
      inv.responder.resolve(app.events().listen(event.value(), inv.window_label, handler.value()));
      return true;
    }
    if (command == "unlisten") {
      auto event = arg_string(inv, "event");
      if (!event) return fail(inv, event.error());
      auto id = arg_as<std::uint32_t>(inv, "eventId");
      if (!id) return fail(inv, id.error());
      app.events().unlisten(event.value(), id.value());
      inv.responder.resolve(nullptr);
      return true;
    }
    if (command == "emit" || command == "emit_to") {
      auto event = arg_string(inv, "event");
      if (!event) return fail(inv, event.error());
      if (!is_valid_event_name(event.value()))
        return fail(inv, "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
      auto payload = arg_optional_value(inv, "payload");
      if (!payload) return fail(inv, payload.error());
      Json body = payload.value() ? *payload.value() : Json(nullptr);
      if (command == "emit") {
        app.emit(event.value(), body);
      } else {
        auto target = arg_value(inv, "target");
        if (!target) return fail(inv, target.error());
        // A window label, {kind: "Any"}, or {kind?, label} with a text label.
        const Json& t = target.value();
        auto field = [&](const char* key) { return t.is_object() && t.contains(key) ? &t[key] : nullptr; };
        const Json* kind = field("kind");
        const Json* label = field("label");
        if (kind && !kind->is_string()) label = nullptr;
        if (t.is_object() && kind && kind->is_string() && *kind == "Any") {
          app.emit(event.value(), body);
        } else if (t.is_string() || (label && label->is_string())) {
          app.emit_to(t.is_string() ? t.get<std::string>() : label->get<std::string>(), event.value(), body);
        } else {
          return fail(inv, invalid_args_text(inv.cmd, "target", "expected a window label or {kind, label}"));
        }
      }
      inv.responder.resolve(nullptr);
      return true;
    }
    return false;
  }

 private:
  static bool fail(Invocation& inv, const std::string& text) {
    inv.responder.reject(text);
    return true;
  }
};

class ResourcesModule final : public Plugin {
 public:
  std::string_view name() const override { return "resources"; }
  bool handle(std::string_view command, Invocation&& inv) override {
    if (command != "close") return false;
    auto rid = arg_as<std::uint32_t>(inv, "rid");
    if (!rid) {
      inv.responder.reject(rid.error());
      return true;
    }
    if (!inv.app->resources().close(rid.value()))
      inv.responder.reject("resource id " + std::to_string(rid.value()) + " is invalid");
    else
      inv.responder.resolve(nullptr);
    return true;
  }
};

class AppModule final : public Plugin {
 public:
  std::string_view name() const override { return "app"; }
  bool handle(std::string_view command, Invocation&& inv) override {
    const AppContext& ctx = inv.app->context();
    if (command == "name")
      inv.responder.resolve(ctx.package.name);
    else if (command == "version")
      inv.responder.resolve(ctx.package.version.to_string());
    else if (command == "identifier")
      inv.responder.resolve(ctx.config.identifier);
    else if (command == "corvane_version")
      inv.responder.resolve(shell_version);
    else if (command == "bundle_type")
      inv.responder.resolve(nullptr);
    else
      return false;
    return true;
  }
};

}  // namespace

PluginPtr make_event_module() { return std::make_unique<EventModule>(); }
PluginPtr make_resources_module() { return std::make_unique<ResourcesModule>(); }
PluginPtr make_app_module() { return std::make_unique<AppModule>(); }

}  // namespace shell

/*
 * Implements the event, resources and app modules as Plugins that route commands through static
 * CommandTables. Each handler reads its arguments with ArgReader and checks the reader before
 * dereferencing any result. It then returns a value, null or an error text, which dispatch turns
 * into the call's answer. The event handlers validate event names before touching the app's event
 * registry, and emit checks payload depth in place before copying it.
 */
#include "core/core_modules.h"

#include "core/app.h"
#include "core/args.h"
#include "core/command_table.h"

namespace shell {

namespace {

constexpr const char* bad_event_name = "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";

class EventModule final : public Plugin {
 public:
  std::string_view name() const override { return "event"; }

  bool handle(std::string_view command, Invocation&& inv) override {
    // The table is built once, on the first call, and shared by every instance; each entry
    // receives the module by reference instead of holding it.
    static const CommandTable<EventModule> commands = {
        {"listen", &EventModule::listen},
        {"unlisten", &EventModule::unlisten},
        {"emit", [](EventModule& m, Invocation& inv) { return m.emit(inv, false); }},
        {"emit_to", [](EventModule& m, Invocation& inv) { return m.emit(inv, true); }},
    };
    return commands.dispatch(*this, command, inv);
  }

 private:
  CommandResult listen(Invocation& inv) {
    ArgReader args(inv);
    auto event = args.get<std::string>("event");
    auto handler = args.get<std::uint32_t>("handler");
    // ArgReader collects read failures, so one check after all reads covers them; it must come
    // before event or handler is dereferenced.
    if (!args) return err(args.error());
    if (!is_valid_event_name(*event)) return err(bad_event_name);
    return inv.app->events().listen(*event, inv.window_label, *handler);
  }

  CommandResult unlisten(Invocation& inv) {
    ArgReader args(inv);
    auto event = args.get<std::string>("event");
    auto id = args.get<std::uint32_t>("eventId");
    if (!args) return err(args.error());
    // No listener can hold a name that listen refuses, so such a name is an error, not a no-op.
    if (!is_valid_event_name(*event)) return err(bad_event_name);
    inv.app->events().unlisten(*event, *id);
    return nullptr;
  }

  CommandResult emit(Invocation& inv, bool targeted) {
    App& app = *inv.app;
    ArgReader args(inv);
    auto event = args.get<std::string>("event");
    if (!args) return err(args.error());
    if (!is_valid_event_name(*event)) return err(bad_event_name);
    // Measured where it lies: reading it out copies it, and a copy recurses once per level.
    if (const Json& a = inv.body.args; a.is_object())
      if (auto p = a.find("payload"); p != a.end() && nests_deeper_than(*p, max_event_depth))
        return err(
            invalid_args_text(inv.cmd, "payload", "nests deeper than " + std::to_string(max_event_depth) + " levels"));
    auto payload = args.optional<Json>("payload");
    if (!args) return err(args.error());
    // A missing payload is sent as null.
    Json body = payload->value_or(nullptr);
    if (!targeted) {
      app.emit(*event, body);
      return nullptr;
    }
    auto target = args.get<Json>("target");
    if (!args) return err(args.error());
    // A window label, {kind: "Any"}, or {kind?, label} with a text label.
    const Json& t = *target;
    // field returns null for a non-object target or an absent key, so each later test must check
    // the pointer before using it.
    auto field = [&](const char* key) { return t.is_object() && t.contains(key) ? &t[key] : nullptr; };
    const Json* kind = field("kind");
    const Json* label = field("label");
    // A kind that is not a string also voids the label, so {kind: 1, label: "main"} is refused
    // rather than sent to main.
    if (kind && !kind->is_string()) label = nullptr;
    // {kind: "Any"} broadcasts like emit even when a label is present. A string target, or an
    // object with a text label and no kind or any other string kind, goes to that one window; for
    // example {kind: "Window", label: "main"} reaches main.
    if (t.is_object() && kind && kind->is_string() && *kind == "Any") {
      app.emit(*event, body);
    } else if (t.is_string() || (label && label->is_string())) {
      app.emit_to(t.is_string() ? t.get<std::string>() : label->get<std::string>(), *event, body);
    } else {
      return err(invalid_args_text(inv.cmd, "target", "expected a window label or {kind, label}"));
    }
    return nullptr;
  }
};

class ResourcesModule final : public Plugin {
 public:
  std::string_view name() const override { return "resources"; }
  bool handle(std::string_view command, Invocation&& inv) override {
    static const CommandTable<ResourcesModule> commands = {{"close", &ResourcesModule::close}};
    return commands.dispatch(*this, command, inv);
  }

 private:
  CommandResult close(Invocation& inv) {
    ArgReader args(inv);
    auto rid = args.get<std::uint32_t>("rid");
    if (!args) return err(args.error());
    // A false return from close becomes an error that names the id.
    if (!inv.app->resources().close(*rid)) return err("resource id " + std::to_string(*rid) + " is invalid");
    return nullptr;
  }
};

class AppModule final : public Plugin {
 public:
  std::string_view name() const override { return "app"; }
  bool handle(std::string_view command, Invocation&& inv) override {
    // Each entry reads fixed data from the app context or a constant; bundle_type always answers
    // null.
    static const CommandTable<AppModule> commands = {
        {"name", [](AppModule&, Invocation& inv) -> CommandResult { return inv.app->context().package.name; }},
        {"version",
         [](AppModule&, Invocation& inv) -> CommandResult { return inv.app->context().package.version.to_string(); }},
        {"identifier",
         [](AppModule&, Invocation& inv) -> CommandResult { return inv.app->context().config.identifier; }},
        {"corvane_version", [](AppModule&, Invocation&) -> CommandResult { return shell_version; }},
        {"bundle_type", [](AppModule&, Invocation&) -> CommandResult { return nullptr; }},
    };
    return commands.dispatch(*this, command, inv);
  }
};

}  // namespace

// Each factory returns a new module, while the command tables stay static and are shared by all
// instances of their class.
PluginPtr make_event_module() { return std::make_unique<EventModule>(); }
PluginPtr make_resources_module() { return std::make_unique<ResourcesModule>(); }
PluginPtr make_app_module() { return std::make_unique<AppModule>(); }

}  // namespace shell

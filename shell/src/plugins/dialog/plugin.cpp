// Native file choosers and message boxes for the page. The desktop shows them modal to the
// calling window and without blocking the main loop; the call resolves when the user answers.
#include "core/app.h"
#include "core/args.h"
#include "core/command_table.h"
#include "core/desktop.h"
#include "plugins/dialog/requests.h"
#include "plugins/dialog/script.h"
#include "plugins/plugins.h"

namespace shell::plugins::dialog {

namespace {

// Returned by both dialog kinds when no desktop is found, including when setup has not yet stored
// the app.
constexpr const char* no_desktop = "native dialogs are not available on this platform";
// The rejection a pending scripted dialog gets, through the script's closed callback, once
// page_closed runs for its window.
constexpr const char* page_gone = "the dialog was closed: the page that asked for it has gone";

class Plugin final : public shell::Plugin {
 public:
  std::string_view name() const override { return "dialog"; }

  // Stores the app for later desktop lookups. Only under automation are the test commands
  // registered and scripted mode switched on, so outside automation every dialog goes to the
  // desktop.
  void setup(App& app) override {
    app_ = &app;
    if (!app.automation()) return;
    scripted_ = true;
    // An answer missing from the arguments rejects the push and queues nothing.
    app.add_automation_command("dialog_push", [this](Invocation&& inv) {
      ArgReader args(inv);
      auto answer = args.get<Json>("answer");
      if (!args) return inv.responder.reject(args.error());
      script_.push(*answer);
      inv.responder.resolve(nullptr);
    });
    app.add_automation_command("dialog_calls", [this](Invocation&& inv) { inv.responder.resolve(script_.calls()); });
    app.add_automation_command("dialog_reset", [this](Invocation&& inv) {
      script_.reset();
      inv.responder.resolve(nullptr);
    });
    // {native: true} shows the real dialogs again, for tests that drive them with synthetic keys.
    app.add_automation_command("dialog_use_native", [this](Invocation&& inv) {
      ArgReader args(inv);
      auto native = args.get<bool>("native");
      if (!args) return inv.responder.reject(args.error());
      // Only decides how later calls are shown; dialogs already waiting in the script stay waiting
      // for pushed answers.
      scripted_ = !*native;
      inv.responder.resolve(nullptr);
    });
  }

  // Scripted dialogs of a page that has gone are closed, so that the answers pushed for the next
  // page reach that page's dialogs.
  void page_closed(const std::string& window_label) override { script_.close_window(window_label); }

  bool handle(std::string_view command, Invocation&& inv) override {
    using Kind = FileDialogRequest::Kind;
    using Buttons = MessageDialogRequest::Buttons;
    // Built on the first call and shared from then on. Each entry fixes the dialog kind or button
    // set, so one reader and one display path serve all five commands: ask is yes/no, confirm is
    // OK/Cancel and message is OK alone, which later decides whether the call resolves with a
    // boolean or null.
    static const CommandTable<Plugin> commands = {
        {"open", [](Plugin& p, Invocation& inv) { return p.file_dialog("open", Kind::open, inv); }},
        {"save", [](Plugin& p, Invocation& inv) { return p.file_dialog("save", Kind::save, inv); }},
        {"ask", [](Plugin& p, Invocation& inv) { return p.message_dialog("ask", Buttons::yes_no, inv); }},
        {"confirm", [](Plugin& p, Invocation& inv) { return p.message_dialog("confirm", Buttons::ok_cancel, inv); }},
        {"message", [](Plugin& p, Invocation& inv) { return p.message_dialog("message", Buttons::ok, inv); }},
    };
    return commands.dispatch(*this, command, inv);
  }

 private:
  // The request is validated before the scripted check, so a malformed request fails the same way
  // in tests and with native dialogs; multiple only ever counts for open.
  CommandResult file_dialog(std::string_view command, FileDialogRequest::Kind kind, Invocation& inv) {
    auto read = read_file_request(inv, kind);
    if (!read) return err(read.error());
    const FileDialogRequest& request = read.value();
    bool multiple = request.kind == FileDialogRequest::Kind::open && request.multiple;
    if (scripted_) return scripted(command, multiple, inv);
    Desktop* desktop = app_ ? desktop_of(*app_) : nullptr;
    if (!desktop) return err(no_desktop);
    // A copy of the responder goes into the callback, the command reports itself answered at once,
    // and the call resolves later when the desktop reports the user's choice.
    Responder responder = inv.responder;
    desktop->show_file_dialog(inv.window_label, request,
                              [responder, multiple](std::optional<std::vector<std::string>> paths) {
                                responder.resolve(file_dialog_result(paths, multiple));
                              });
    return CommandResult::answered();
  }

  CommandResult message_dialog(std::string_view command, MessageDialogRequest::Buttons buttons, Invocation& inv) {
    auto read = read_message_request(inv, buttons);
    if (!read) return err(read.error());
    const MessageDialogRequest& request = read.value();
    if (scripted_) return scripted(command, false, inv);
    Desktop* desktop = app_ ? desktop_of(*app_) : nullptr;
    if (!desktop) return err(no_desktop);
    Responder responder = inv.responder;
    // A plain message has only OK, so it resolves with null whatever the user does; ask and
    // confirm resolve with whether the user accepted.
    bool is_message = request.buttons == MessageDialogRequest::Buttons::ok;
    desktop->show_message_dialog(inv.window_label, request, [responder, is_message](bool accepted) {
      responder.resolve(is_message ? Json(nullptr) : Json(accepted));
    });
    return CommandResult::answered();
  }

  CommandResult scripted(std::string_view command, bool multiple, Invocation& inv) {
    // The recorded call is the page's argument object with the command name added, e.g. {title:
    // "T", command: "open"}; arguments that are not an object are recorded as just {command}.
    Json call = inv.body.args.is_object() ? inv.body.args : Json::object();
    call["command"] = command;
    Responder responder = inv.responder;
    script_.ask(
        std::move(call),
        [responder, command = std::string(command), multiple](const Json& answer) {
          auto shaped = shape_scripted_answer(command, multiple, answer);
          if (shaped)
            responder.resolve(shaped.value());
          else
            responder.reject(shaped.error());
        },
        inv.window_label, [responder] { responder.reject(page_gone); });
    return CommandResult::answered();
  }

  App* app_ = nullptr;
  // False outside automation; under automation true until dialog_use_native turns it off.
  bool scripted_ = false;
  // One script for every window: calls, queued answers and waiting dialogs are shared across them.
  DialogScript script_;
};

}  // namespace

PluginPtr init() { return std::make_unique<Plugin>(); }

}  // namespace shell::plugins::dialog

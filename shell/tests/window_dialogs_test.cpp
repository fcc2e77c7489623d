// Dialogs, the opener, global shortcuts and restarting: their portable parts, driven through the
// real plugins on an app with a display-free desktop.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "capabilities.h"
#include "core/app.h"
#include "core/builder.h"
#include "core/desktop.h"
#include "core/permissions.h"
#include "core/platform.h"
#include "plugins/dialog/requests.h"
#include "plugins/dialog/script.h"
#include "plugins/global_shortcut/accelerator.h"
#include "plugins/plugins.h"
#include "plugins/process/relaunch.h"

namespace fs = std::filesystem;
using shell::Json;
using shell::KeyChord;
using shell::Reply;

namespace {

// A desktop without a display: records what the plugins ask for and lets the test answer.
class FakeDesktop final : public shell::Platform, public shell::Desktop {
 public:
  // The desktop interface is reached through the platform, so returning this serves both roles
  // from one object.
  shell::Desktop* desktop() override { return this; }
  // Posted work runs at once on the calling thread. A command that answers straight away has
  // therefore replied before handle_ipc returns, which call() relies on.
  void post_main(std::function<void()> fn) override { fn(); }
  bool on_main_thread() const override { return true; }
  // Scripts are only stored; callback_data later reads the page callbacks out of them.
  void eval_script(const std::string& label, const std::string& script) override { scripts.push_back(script); }
  std::vector<std::string> window_labels() const override { return {"main"}; }
  // exit records the code instead of ending the test process.
  void exit(int code) override { exit_code = code; }

  // Only the latest completion is kept, and the test answers the dialog by calling file_done
  // itself.
  void show_file_dialog(const std::string& label, const shell::FileDialogRequest& r, FileDialogDone done) override {
    file_requests.push_back(r);
    file_done = std::move(done);
  }
  void show_message_dialog(const std::string&, const shell::MessageDialogRequest& r,
                           std::function<void(bool)> done) override {
    message_requests.push_back(r);
    message_done = std::move(done);
  }
  // A grab fails when the chord's code equals taken; otherwise the chord is stored under its id.
  shell::Result<void> grab_global_key(std::uint32_t id, const KeyChord& chord) override {
    if (chord.code == taken) return shell::err("another program holds these keys");
    grabbed[id] = chord;
    return shell::ok();
  }
  void release_global_key(std::uint32_t id) override { grabbed.erase(id); }
  void set_global_key_listener(std::function<void(std::uint32_t, bool)> l) override { listener = std::move(l); }
  // open_uri records "uri with app" when an app is named, then completes synchronously, with
  // launch_error as the failure when it is set.
  void open_uri(const std::string& uri, const std::optional<std::string>& with, LaunchDone done) override {
    opened.push_back(uri + (with ? " with " + *with : ""));
    done(launch_error.empty() ? shell::Result<void>(shell::ok()) : shell::Result<void>(shell::err(launch_error)));
  }
  void reveal_files(const std::vector<std::string>& paths, LaunchDone done) override {
    revealed.insert(revealed.end(), paths.begin(), paths.end());
    done(launch_error.empty() ? shell::Result<void>(shell::ok()) : shell::Result<void>(shell::err(launch_error)));
  }

  // The messages sent to page callbacks (channels), as parsed JSON.
  std::vector<Json> callback_data() const {
    // For each script, the text after the first comma following "runCallback(" up to the last ")"
    // is parsed as JSON. A script without "runCallback(" gets npos from both finds and is skipped.
    std::vector<Json> out;
    for (const auto& s : scripts) {
      auto comma = s.find(',', s.find("runCallback("));
      if (comma == std::string::npos) continue;
      out.push_back(Json::parse(s.substr(comma + 1, s.rfind(')') - comma - 1)));
    }
    return out;
  }

  std::vector<std::string> scripts;
  std::optional<int> exit_code;
  std::vector<shell::FileDialogRequest> file_requests;
  FileDialogDone file_done;
  std::vector<shell::MessageDialogRequest> message_requests;
  std::function<void(bool)> message_done;
  std::map<std::uint32_t, KeyChord> grabbed;
  std::string taken;  // a key code another program holds
  std::function<void(std::uint32_t, bool)> listener;
  std::vector<std::string> opened, revealed;
  std::string launch_error;  // what the desktop answers a launch with; empty for success
};

// The capability text, by default the app's own, is parsed, and a parse failure fails the
// expectation. The temp base folder is "/tmp".
std::shared_ptr<shell::PermissionChecker> checker(std::string_view capability = app::capability_json()) {
  auto cap = shell::parse_capability(capability);
  EXPECT_TRUE(cap.ok()) << cap.error();
  shell::BaseFolders folders;
  folders.temp = "/tmp";
  return std::make_shared<shell::PermissionChecker>(cap.value(), folders);
}

class Plugins : public ::testing::Test {
 protected:
  // The app is built with the dialog, global-shortcut, process and opener plugins. The platform,
  // permissions and automation flag are all set before setup_plugins runs; the automation commands
  // exist only when the flag is on.
  void start(bool automation, std::shared_ptr<shell::PermissionChecker> permissions = checker()) {
    auto b = shell::Builder::default_builder();
    b.plugin(shell::plugins::dialog::init())
        .plugin(shell::plugins::global_shortcut::init({}))
        .plugin(shell::plugins::process::init())
        .plugin(shell::plugins::opener::init(true));
    shell::AppContext ctx;
    ctx.config.identifier = "com.vlm.rec";
    app = std::move(b).into_app(std::move(ctx));
    app->attach_platform(&desktop);
    app->set_permissions(std::move(permissions));
    app->set_automation(automation);
    app->setup_plugins();
  }
  ~Plugins() override {
    // shutdown runs only when start created an app.
    if (app) app->shutdown();
  }

  // Calls a command; the reply, or std::nullopt while the call is still pending.
  std::optional<Reply> call(const std::string& cmd, Json args = Json::object()) {
    // The reply lands in a shared slot, which keeps it alive for a responder that fires later, for
    // example after a dialog answer. The return value is what arrived during handle_ipc;
    // last_pending lets the test watch a call that is still open.
    shell::Invocation inv;
    inv.cmd = cmd;
    inv.body.args = std::move(args);
    auto reply = std::make_shared<std::optional<Reply>>();
    inv.responder = shell::Responder([reply](Reply r) { *reply = std::move(r); });
    app->handle_ipc(std::move(inv));
    last_pending = reply;
    return *reply;
  }
  // A pending call fails the expectation and yields null Json.
  Json ok(const std::string& cmd, Json args = Json::object()) {
    auto r = call(cmd, std::move(args));
    EXPECT_TRUE(r && r->kind == Reply::Kind::json) << cmd << ": " << (r ? r->error : "pending");
    return r ? r->value : Json();
  }
  std::string error(const std::string& cmd, Json args = Json::object()) {
    auto r = call(cmd, std::move(args));
    EXPECT_TRUE(r && r->kind == Reply::Kind::error) << cmd << " did not fail";
    return r ? r->error : "";
  }

  FakeDesktop desktop;
  std::unique_ptr<shell::App> app;
  std::shared_ptr<std::optional<Reply>> last_pending;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Shortcut texts

TEST(Accelerator, ReadsModifiersAndOneKeyInAnySpelling) {
  namespace gs = shell::plugins::global_shortcut;
  // Modifiers are printed in a fixed order whatever order they are written in: Shift+Control
  // becomes Control+Shift, and Meta+Alt becomes Alt+Super. Aliases such as CommandOrControl,
  // Option, Meta, Esc and Up are mapped, and bare letters and digits become KeyX and DigitN.
  struct Case {
    const char* text;
    const char* canonical;
  } cases[] = {
      {"CommandOrControl+Shift+K", "Control+Shift+KeyK"},
      {"cmdorctrl+shift+k", "Control+Shift+KeyK"},
      {"Shift + Control + KeyK", "Control+Shift+KeyK"},
      {"Alt+F4", "Alt+F4"},
      {"F10", "F10"},
      {"f24", "F24"},
      {"Super+Space", "Super+Space"},
      {"Meta+Alt+Delete", "Alt+Super+Delete"},
      {"Ctrl+1", "Control+Digit1"},
      {"Control+Digit1", "Control+Digit1"},
      {"Option+Up", "Alt+ArrowUp"},
      {"Shift+PageDown", "Shift+PageDown"},
      {"Ctrl+/", "Control+Slash"},
      {"Ctrl+numpadadd", "Control+NumpadAdd"},
      {"Numpad7", "Numpad7"},
      {"Esc", "Escape"},
      {"MediaPlayPause", "MediaPlayPause"},
  };
  for (const auto& c : cases) {
    auto chord = gs::parse_accelerator(c.text);
    ASSERT_TRUE(chord.ok()) << c.text << ": " << chord.error();
    EXPECT_EQ(gs::canonical_text(chord.value()), c.canonical) << c.text;
  }
  // Every spelling of a chord is the same shortcut for the page.
  EXPECT_EQ(gs::chord_id(gs::parse_accelerator("CommandOrControl+Shift+K").value()),
            gs::chord_id(gs::parse_accelerator("shift+ctrl+KEYK").value()));
  // Different keys with the same modifiers get different ids.
  EXPECT_NE(gs::chord_id(gs::parse_accelerator("Ctrl+K").value()),
            gs::chord_id(gs::parse_accelerator("Ctrl+L").value()));
}

TEST(Accelerator, RefusesWhatNamesNoSingleKnownKey) {
  namespace gs = shell::plugins::global_shortcut;
  // Each refusal names its reason: emptiness (blank text counts as empty), modifiers only, an
  // empty part, the key not last, two keys, or an unknown key name.
  struct Case {
    const char* text;
    const char* reason;
  } cases[] = {
      {"", "it is empty"},
      {"   ", "it is empty"},
      {"Ctrl+Shift", "it names no key, only modifiers"},
      {"Ctrl++K", "it has an empty part"},
      {"Ctrl+", "it has an empty part"},
      {"K+Ctrl", "the key \"K\" must come last"},
      {"Ctrl+K+L", "it names more than one key (\"K\" and \"L\")"},
      {"Ctrl+Hyper", "the key \"Hyper\" is not known"},
      {"F25", "the key \"F25\" is not known"},
      {"Ctrl+KeyKK", "the key \"KeyKK\" is not known"},
  };
  for (const auto& c : cases) {
    auto chord = gs::parse_accelerator(c.text);
    ASSERT_FALSE(chord.ok()) << c.text;
    // The message quotes the input exactly as given, followed by the reason.
    EXPECT_EQ(chord.error(), std::string("Couldn't parse the shortcut \"") + c.text + "\": " + c.reason);
  }
}

// ---------------------------------------------------------------------------------------------
// Dialog calls and scripted answers

TEST(DialogRequests, OpenAndSaveOptionsAreReadOrRefusedByField) {
  namespace d = shell::plugins::dialog;
  // The helper builds an open invocation, so error messages name plugin:dialog|open.
  auto inv = [](Json args) {
    shell::Invocation i;
    i.cmd = "plugin:dialog|open";
    i.body.args = std::move(args);
    return i;
  };
  // A null title counts as absent, and the leading dot of ".doc" is stripped, leaving "doc".
  auto r = d::read_file_request(inv({{"options",
                                      {{"title", nullptr},
                                       {"filters", {{{"name", "文档"}, {"extensions", {"txt", ".doc"}}}}},
                                       {"multiple", true},
                                       {"defaultPath", "/home/u/a.doc"}}}}),
                                shell::FileDialogRequest::Kind::open);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r.value().title);
  ASSERT_EQ(r.value().filters.size(), 1u);
  EXPECT_EQ(r.value().filters[0].name, "文档");
  EXPECT_EQ(r.value().filters[0].extensions, (std::vector<std::string>{"txt", "doc"}));
  EXPECT_TRUE(r.value().multiple);
  EXPECT_FALSE(r.value().directory);
  EXPECT_EQ(r.value().default_path, "/home/u/a.doc");

  // No options at all is accepted.
  EXPECT_TRUE(d::read_file_request(inv(Json::object()), shell::FileDialogRequest::Kind::save).ok());

  // Each bad field is reported by name, with the JSON type it actually has.
  struct Bad {
    Json options;
    const char* reason;
  } bad[] = {
      {"x", "options must be an object, but is string"},
      {{{"multiple", "yes"}}, "multiple must be a boolean, but is string"},
      {{{"filters", {{{"extensions", {"txt"}}}}}}, "a filter needs a name"},
      {{{"filters", {{{"name", "t"}}}}}, "the filter \"t\" needs a list of extensions"},
      {{{"filters", {{{"name", "t"}, {"extensions", {""}}}}}}, "the filter \"t\" has an empty extension"},
      {{{"defaultPath", 3}}, "defaultPath must be a string, but is number"},
  };
  for (const auto& b : bad) {
    auto e = d::read_file_request(inv({{"options", b.options}}), shell::FileDialogRequest::Kind::open);
    ASSERT_FALSE(e.ok()) << b.options.dump();
    EXPECT_EQ(e.error(), std::string("invalid args `options` for command `plugin:dialog|open`: ") + b.reason);
  }
}

TEST(DialogRequests, ScriptedAnswersAreShapedLikeTheNativeOnes) {
  namespace d = shell::plugins::dialog;
  // Single-file open accepts a lone string or a one-element array, and multiple open wraps a
  // string. null, false and an empty array cancel, ask turns null into false, and message always
  // yields null. Refused answers are two paths for a single dialog, true for open, an empty path,
  // and a path for confirm.
  struct Case {
    const char* command;
    bool multiple;
    Json answer;
    Json expected;  // null with `fails` for a refused answer
    bool fails = false;
  } cases[] = {
      {"open", false, "/a.txt", "/a.txt"},
      {"open", false, Json::array({"/a.txt"}), "/a.txt"},
      {"open", true, "/a.txt", Json::array({"/a.txt"})},
      {"open", true, Json::array({"/a", "/b"}), Json::array({"/a", "/b"})},
      {"open", false, nullptr, nullptr},
      {"open", false, false, nullptr},
      {"open", false, Json::array(), nullptr},
      {"save", false, "/out.doc", "/out.doc"},
      {"confirm", false, true, true},
      {"ask", false, nullptr, false},
      {"message", false, "anything", nullptr},
      {"open", false, Json::array({"/a", "/b"}), nullptr, true},
      {"save", false, Json::array({"/a", "/b"}), nullptr, true},
      {"open", false, true, nullptr, true},
      {"open", false, "", nullptr, true},
      {"confirm", false, "/a.txt", nullptr, true},
  };
  for (const auto& c : cases) {
    auto r = d::shape_scripted_answer(c.command, c.multiple, c.answer);
    EXPECT_EQ(r.ok(), !c.fails) << c.command << " " << c.answer.dump();
    if (r.ok()) {
      EXPECT_EQ(r.value(), c.expected) << c.command << " " << c.answer.dump();
    }
  }
}

TEST(DialogScript, AnswersWaitForDialogsAndDialogsForAnswers) {
  shell::plugins::dialog::DialogScript script;
  std::vector<std::string> got;
  // record builds a callback that stores its name and the answer, for example open="/first.txt".
  auto record = [&](std::string who) { return [&, who](const Json& a) { got.push_back(who + "=" + a.dump()); }; };

  // Two answers are queued before any dialog exists.
  script.push("/first.txt");
  script.push(true);
  // The open dialog takes the oldest answer at once, leaving one queued.
  script.ask({{"command", "open"}}, record("open"));
  EXPECT_EQ(got, (std::vector<std::string>{"open=\"/first.txt\""}));
  EXPECT_EQ(script.queued(), 1u);

  // confirm takes the queued true; save and ask then find nothing and wait.
  script.ask({{"command", "confirm"}}, record("confirm"));
  script.ask({{"command", "save"}}, record("save"));  // nothing queued: stays open
  script.ask({{"command", "ask"}}, record("ask"));
  EXPECT_EQ(script.waiting(), 2u);
  script.push("/saved.doc");  // the dialog open longest gets it
  // false goes to ask, the next dialog still waiting.
  script.push(false);
  EXPECT_EQ(got, (std::vector<std::string>{"open=\"/first.txt\"", "confirm=true", "save=\"/saved.doc\"", "ask=false"}));
  // Every dialog is recorded, whether it was answered at once or later.
  EXPECT_EQ(script.calls().size(), 4u);
  EXPECT_EQ(script.calls()[2]["command"], "save");

  // reset drops the queued null as well as the recorded calls.
  script.push(nullptr);
  script.reset();
  EXPECT_EQ(script.calls(), Json::array());
  EXPECT_EQ(script.queued(), 0u);
}

// A page that goes takes its open dialogs with it: they are closed unanswered, and the next
// answers go to the dialogs of the page after it.
TEST(DialogScript, DialogsOfAPageThatWentTakeNoAnswer) {
  shell::plugins::dialog::DialogScript script;
  std::vector<std::string> got;
  // The helper opens a confirm in the given window, with a callback that reports the dialog being
  // closed.
  auto ask = [&](std::string who, std::string window) {
    script.ask(
        {{"command", "confirm"}}, [&, who](const Json& a) { got.push_back(who + "=" + a.dump()); }, window,
        [&, who] { got.push_back(who + " closed"); });
  };
  ask("old-1", "main");
  ask("other", "second");
  ask("old-2", "main");
  // Both dialogs of "main" close, in the order they were opened, and the one in "second" stays.
  script.close_window("main");
  EXPECT_EQ(got, (std::vector<std::string>{"old-1 closed", "old-2 closed"}));
  EXPECT_EQ(script.waiting(), 1u);
  ask("new", "main");
  script.push(true);
  script.push(false);
  // The answers go oldest first: the surviving "other" gets true, and the later "main" dialog gets
  // false.
  EXPECT_EQ(got, (std::vector<std::string>{"old-1 closed", "old-2 closed", "other=true", "new=false"}));
}

// ---------------------------------------------------------------------------------------------
// The dialog plugin

TEST_F(Plugins, DialogsUnderAutomationAnswerFromTheScript) {
  start(true);
  Json filters = Json::array(
      {{{"name", "word文档"}, {"extensions", {"doc"}}}, {{"name", "txt文本文件"}, {"extensions", {"txt"}}}});
  // The answer is queued before the save dialog opens, so save resolves immediately.
  ok("plugin:automation|dialog_push", {{"answer", "/tmp/out.doc"}});
  EXPECT_EQ(ok("plugin:dialog|save", {{"options", {{"filters", filters}}}}), "/tmp/out.doc");

  // Without an answer the dialog stays open, like one the user has not answered yet.
  EXPECT_FALSE(call("plugin:dialog|confirm", {{"message", "识别任务进行中，确认结束?"}, {"kind", "warning"}}));
  // The pending reply slot is kept so the later push can be seen resolving it.
  auto confirm = last_pending;
  // The push resolves the waiting confirm within this call.
  ok("plugin:automation|dialog_push", {{"answer", true}});
  ASSERT_TRUE(*confirm);
  EXPECT_EQ((*confirm)->value, true);

  // A queued true meets a single-file open, which cannot take it, so the call is refused.
  ok("plugin:automation|dialog_push", {{"answer", true}});
  auto misfit = error("plugin:dialog|open", {{"options", {{"multiple", false}}}});
  EXPECT_EQ(misfit, "the scripted answer true does not fit the dialog open");

  // The recorded calls are save, confirm and open, each with the arguments it was given.
  Json calls = ok("plugin:automation|dialog_calls");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], (Json{{"command", "save"}, {"options", {{"filters", filters}}}}));
  EXPECT_EQ(calls[1]["message"], "识别任务进行中，确认结束?");
  EXPECT_EQ(calls[1]["kind"], "warning");
  EXPECT_TRUE(desktop.file_requests.empty());  // no native dialog under automation
}

TEST_F(Plugins, DialogsOutsideAutomationGoToTheDesktopAndResolveWithItsAnswer) {
  start(false);
  // Without automation, the scripting commands are not registered.
  EXPECT_EQ(error("plugin:automation|dialog_push", {{"answer", nullptr}}),
            "Command plugin:automation|dialog_push not found");

  // The open stays pending until the desktop answers.
  EXPECT_FALSE(
      call("plugin:dialog|open",
           {{"options", {{"multiple", true}, {"filters", {{{"name", "文档"}, {"extensions", {"txt", "doc"}}}}}}}}));
  auto open = last_pending;
  ASSERT_EQ(desktop.file_requests.size(), 1u);
  EXPECT_EQ(desktop.file_requests[0].kind, shell::FileDialogRequest::Kind::open);
  EXPECT_TRUE(desktop.file_requests[0].multiple);
  // Two chosen paths resolve the multiple open as an array.
  desktop.file_done(std::vector<std::string>{"/a.txt", "/b.doc"});
  EXPECT_EQ((*open)->value, Json::array({"/a.txt", "/b.doc"}));

  call("plugin:dialog|save", {{"options", {{"defaultPath", "a.doc"}}}});
  auto save = last_pending;
  // A null answer (nothing chosen) resolves the save with null.
  desktop.file_done(std::nullopt);  // cancelled
  EXPECT_EQ((*save)->value, nullptr);

  // ask maps to yes/no, confirm to ok/cancel and message to a lone ok without a cancel label.
  // message resolves with null.
  struct Box {
    const char* command;
    shell::MessageDialogRequest::Buttons buttons;
    bool answer;
    Json resolves;
  } boxes[] = {
      {"ask", shell::MessageDialogRequest::Buttons::yes_no, true, true},
      {"confirm", shell::MessageDialogRequest::Buttons::ok_cancel, false, false},
      {"message", shell::MessageDialogRequest::Buttons::ok, true, nullptr},
  };
  for (const auto& b : boxes) {
    call(std::string("plugin:dialog|") + b.command,
         {{"message", "m"}, {"title", "t"}, {"okLabel", "是"}, {"cancelLabel", "否"}});
    auto box = last_pending;
    ASSERT_TRUE(desktop.message_done) << b.command;
    const auto& r = desktop.message_requests.back();
    EXPECT_EQ(r.buttons, b.buttons);
    EXPECT_EQ(r.ok_label, "是");
    EXPECT_EQ(r.cancel_label.has_value(), b.buttons != shell::MessageDialogRequest::Buttons::ok) << b.command;
    // exchange clears message_done before answering, so the next iteration's check sees a callback
    // from its own dialog.
    std::exchange(desktop.message_done, nullptr)(b.answer);
    EXPECT_EQ((*box)->value, b.resolves) << b.command;
  }
  // An unknown kind is refused, and the message lists the accepted variants.
  EXPECT_EQ(error("plugin:dialog|ask", {{"message", "m"}, {"kind", "question"}}),
            "invalid args `kind` for command `plugin:dialog|ask`: unknown variant `question`, expected one of `info`, "
            "`warning`, `error`");
  EXPECT_EQ(
      error("plugin:dialog|message", Json::object()),
      "invalid args `message` for command `plugin:dialog|message`: command plugin:dialog|message missing required "
      "key message");
}

// ---------------------------------------------------------------------------------------------
// Global shortcuts

TEST_F(Plugins, ShortcutsAreGrabbedAllOrNothingAndReportToTheirChannel) {
  start(false);
  namespace gs = shell::plugins::global_shortcut;
  // The handler "__CHANNEL__:9" names page channel 9. Both chords are grabbed.
  ok("plugin:global-shortcut|register",
     {{"shortcuts", {"CommandOrControl+Shift+K", "Alt+F4"}}, {"handler", "__CHANNEL__:9"}});
  EXPECT_EQ(desktop.grabbed.size(), 2u);
  // is_registered accepts any spelling of a registered chord.
  EXPECT_EQ(ok("plugin:global-shortcut|is_registered", {{"shortcut", "ctrl+shift+k"}}), true);
  EXPECT_EQ(ok("plugin:global-shortcut|is_registered", {{"shortcut", "F10"}}), false);

  // The listener is keyed by the chord's id, so the test derives the id the same way.
  std::uint32_t id = gs::chord_id(gs::parse_accelerator("Ctrl+Shift+K").value());
  // A repeated press while held is dropped, so press, press, release send two messages.
  desktop.listener(id, true);
  desktop.listener(id, true);  // the key repeats while held
  desktop.listener(id, false);
  auto sent = desktop.callback_data();
  ASSERT_EQ(sent.size(), 2u);
  // The message carries the shortcut as the page registered it, not its canonical text.
  EXPECT_EQ(sent[0], (Json{{"index", 0},
                           {"message", {{"shortcut", "CommandOrControl+Shift+K"}, {"id", id}, {"state", "Pressed"}}}}));
  EXPECT_EQ(sent[1]["message"]["state"], "Released");

  // Registering a held chord again, or one that another program holds, changes nothing.
  EXPECT_EQ(error("plugin:global-shortcut|register",
                  {{"shortcuts", {"F10", "Control+Shift+KeyK"}}, {"handler", "__CHANNEL__:9"}}),
            "The shortcut \"Control+Shift+KeyK\" is already registered");
  // F10 can be grabbed, but F12 cannot. The whole registration then fails, and F10 is left
  // unregistered.
  desktop.taken = "F12";
  EXPECT_EQ(error("plugin:global-shortcut|register", {{"shortcuts", {"F10", "F12"}}, {"handler", "__CHANNEL__:9"}}),
            "Failed to register the shortcut \"F12\": another program holds these keys");
  EXPECT_EQ(ok("plugin:global-shortcut|is_registered", {{"shortcut", "F10"}}), false);
  EXPECT_EQ(desktop.grabbed.size(), 2u);
  // Parse errors come back unchanged from the accelerator reader.
  EXPECT_EQ(error("plugin:global-shortcut|register", {{"shortcuts", {"Ctrl+Nope"}}, {"handler", "__CHANNEL__:9"}}),
            "Couldn't parse the shortcut \"Ctrl+Nope\": the key \"Nope\" is not known");
  // Without a handler the registration is refused as bad arguments.
  EXPECT_EQ(error("plugin:global-shortcut|register", {{"shortcuts", {"F9"}}}),
            "invalid args `handler` for command `plugin:global-shortcut|register`: expected a channel");

  // Unregistering releases only the named chord; unregister_all releases the rest.
  ok("plugin:global-shortcut|unregister", {{"shortcuts", {"Alt+F4"}}});
  EXPECT_EQ(desktop.grabbed.size(), 1u);
  ok("plugin:global-shortcut|unregister_all");
  EXPECT_TRUE(desktop.grabbed.empty());
  desktop.scripts.clear();
  desktop.listener(id, true);  // a late key of a released grab goes nowhere
  EXPECT_TRUE(desktop.scripts.empty());
}

// No platform is attached here, so there is no desktop to grab keys with.
TEST(GlobalShortcuts, WithoutADesktopEveryRegistrationFailsClearly) {
  auto b = shell::Builder::default_builder();
  b.plugin(shell::plugins::global_shortcut::init({}));
  auto app = std::move(b).into_app(shell::AppContext{});
  app->setup_plugins();
  shell::Invocation inv;
  inv.cmd = "plugin:global-shortcut|register";
  inv.body.args = {{"shortcuts", {"F10"}}, {"handler", "__CHANNEL__:1"}};
  std::string error;
  inv.responder = shell::Responder([&](Reply r) { error = r.error; });
  app->handle_ipc(std::move(inv));
  EXPECT_EQ(error, "Global shortcuts are not available on this platform");
  app->shutdown();
}

// ---------------------------------------------------------------------------------------------
// The opener

TEST_F(Plugins, OpenerStaysInItsScopeAndRecordsUnderAutomation) {
  start(true);
  // The default capability allows https, a loopback http address, mailto and tel links.
  for (const char* url :
       {"https://example.com/help", "http://127.0.0.1:8710/", "mailto:support@example.com", "tel:+86-10-1234"})
    EXPECT_EQ(ok("plugin:opener|open_url", {{"url", url}}), nullptr) << url;
  // Other schemes, including file and the app's own scheme, are refused with the URL quoted.
  for (const char* url :
       {"ftp://example.com/", "file:///etc/passwd", "javascript:alert(1)", "corvane://localhost/index.html"})
    EXPECT_EQ(error("plugin:opener|open_url", {{"url", url}}), std::string("Not allowed to open url ") + url);
  // Under automation, opened URLs are recorded rather than handed to the desktop.
  EXPECT_EQ(ok("plugin:automation|opened_urls"), Json::array({"https://example.com/help", "http://127.0.0.1:8710/",
                                                              "mailto:support@example.com", "tel:+86-10-1234"}));
  ok("plugin:automation|opener_reset");
  EXPECT_EQ(ok("plugin:automation|opened_urls"), Json::array());

  // The shipped scope names addresses only, so no file may be revealed.
  EXPECT_EQ(error("plugin:opener|reveal_item_in_dir", {{"paths", {"/tmp"}}}), "Not allowed to open path /tmp");
}

// A mail link that names files to attach is refused however the header's name is written; one
// that only mentions attaching, or names other headers, is opened.
TEST_F(Plugins, MailLinksThatAttachFilesAreRefusedInEverySpelling) {
  start(true);
  // The refused links vary the case of the header name and percent-encode it, including double
  // encoding such as %2561. They also encode the "?" itself, use ";" or "&amp;" as separators, put
  // an encoded space before the name, give the name without a value, or use a plural name.
  const char* refused[] = {
      "mailto:a@b.c?attach=/etc/passwd",
      "mailto:a@b.c?attach=~/.ssh/id_rsa",
      "mailto:a@b.c?attachment=file:///home/u/.ssh/id_rsa",
      "mailto:a@b.c?subject=hi&ATTACH=/etc/shadow",
      "MAILTO:a@b.c?Attachment=/etc/passwd",
      "mailto:a@b.c?%61ttach=/etc/passwd",
      "mailto:a@b.c?%41TTACH%4dENT=/etc/passwd",
      "mailto:a@b.c?%2561ttach=/etc/passwd",
      "mailto:a@b.c%3Fattach=/etc/passwd",
      "mailto:a@b.c?body=x;attach=/etc/passwd",
      "mailto:a@b.c?subject=x&amp;attach=/etc/passwd",
      "mailto:a@b.c?%20attach=/etc/passwd",
      "mailto:a@b.c?attach",
      "mailto:?to=a@b.c&attachments=/etc/passwd",
  };
  for (const char* url : refused)
    EXPECT_EQ(error("plugin:opener|open_url", {{"url", url}}),
              std::string("Not allowed to open url ") + url + ": a mail link may not name files to attach")
        << url;
  // These are allowed because "attach" appears only in the address, in a value or in another
  // header's value, or in a link that is not a mail link.
  const char* opened[] = {
      "mailto:attach@example.com",
      "mailto:a@b.c?subject=attach%20the%20log&body=attach=later",
      "mailto:a@b.c?cc=attachments@example.com",
      "https://example.com/?attach=/etc/passwd",
  };
  for (const char* url : opened) EXPECT_EQ(ok("plugin:opener|open_url", {{"url", url}}), nullptr) << url;
  EXPECT_EQ(ok("plugin:automation|opened_urls"), Json(std::vector<std::string>(std::begin(opened), std::end(opened))));
}

TEST_F(Plugins, RevealChecksEveryPathAfterResolvingIt) {
  // The directory is made per process id so parallel runs do not collide.
  fs::path dir = fs::temp_directory_path() / ("reveal-" + std::to_string(getpid()));
  fs::create_directories(dir / "inside");
  std::ofstream(dir / "inside" / "a.srt") << "1";
  // This capability allows reveal for the main window, limited to paths under dir/inside.
  start(true, checker(R"({"allowed": {"plugin:opener|reveal_item_in_dir": [{"window": "main"}]},
                          "global_scopes": {"opener": {"allow": [{"path": ")" +
                      (dir / "inside").string() + R"(/**"}]}}})"));
  ok("plugin:opener|reveal_item_in_dir", {{"paths", {(dir / "inside" / "a.srt").string()}}});
  // A path with "." is resolved first, so it is recorded in its plain form.
  ok("plugin:opener|reveal_item_in_dir", {{"path", (dir / "inside" / "." / "a.srt").string()}});
  EXPECT_EQ(ok("plugin:automation|revealed_items"),
            Json::array({(dir / "inside" / "a.srt").string(), (dir / "inside" / "a.srt").string()}));

  // ".." resolves outside the scope. The whole call is refused even though its first path is
  // allowed.
  std::string escape = (dir / "inside" / ".." / "outside.txt").string();
  EXPECT_EQ(error("plugin:opener|reveal_item_in_dir", {{"paths", {(dir / "inside" / "a.srt").string(), escape}}}),
            "Not allowed to open path " + escape);
  std::string missing = (dir / "inside" / "gone.srt").string();
  // A path that does not exist fails with the operating system's error.
  EXPECT_EQ(error("plugin:opener|reveal_item_in_dir", {{"paths", {missing}}}),
            "Failed to reveal " + missing + ": No such file or directory (os error 2)");
  EXPECT_EQ(ok("plugin:automation|revealed_items").size(), 2u);  // refused calls reveal nothing
  fs::remove_all(dir);
}

TEST_F(Plugins, OutsideAutomationTheOpenerHandsAddressesAndFilesToTheDesktop) {
  fs::path dir = fs::temp_directory_path() / ("open-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "a.srt") << "1";
  // The scope allows any https address and anything under the directory.
  start(false, checker(R"({"allowed": {"plugin:opener|open_url": [{"window": "main"}],
                                       "plugin:opener|reveal_item_in_dir": [{"window": "main"}]},
                          "global_scopes": {"opener": {"allow": [{"url": "https://**"}, {"path": ")" +
                       dir.string() + R"(/**"}]}}})"));
  // The named app is passed through to the desktop.
  EXPECT_EQ(ok("plugin:opener|open_url", {{"url", "https://example.com/help"}, {"with", "firefox"}}), nullptr);
  EXPECT_EQ(error("plugin:opener|open_url", {{"url", "ftp://example.com/"}}),
            "Not allowed to open url ftp://example.com/");
  ok("plugin:opener|reveal_item_in_dir", {{"path", (dir / "a.srt").string()}});
  EXPECT_EQ(desktop.opened, std::vector<std::string>{"https://example.com/help with firefox"});
  EXPECT_EQ(desktop.revealed, std::vector<std::string>{(dir / "a.srt").string()});

  // With launch_error set, the desktop's failure becomes the command's error, with its own prefix
  // for URLs and for files.
  desktop.launch_error = "no handler";
  EXPECT_EQ(error("plugin:opener|open_url", {{"url", "https://example.com/"}}),
            "Failed to open url https://example.com/: no handler");
  EXPECT_EQ(error("plugin:opener|reveal_item_in_dir", {{"path", (dir / "a.srt").string()}}),
            "Failed to reveal the files: no handler");
  fs::remove_all(dir);
}

// ---------------------------------------------------------------------------------------------
// Exit and restart

TEST_F(Plugins, ExitLeavesThroughTheEventLoopWithTheCode) {
  start(false);
  // exit hands the code to the platform instead of ending the process.
  ok("plugin:process|exit", {{"code", 3}});
  EXPECT_EQ(desktop.exit_code, 3);
  // A code given as a string is refused.
  EXPECT_NE(error("plugin:process|exit", {{"code", "3"}}).find("invalid args `code`"), std::string::npos);
}

class Relaunch : public ::testing::Test {
 protected:
  // Each run gets its own directory, removed when the test ends.
  Relaunch() : dir(fs::temp_directory_path() / ("relaunch-" + std::to_string(getpid()))) {
    fs::create_directories(dir);
  }
  ~Relaunch() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(Relaunch, StartsTheReplacementOfAnExecutableThatWasUpdated) {
  namespace p = shell::plugins::process;
  fs::path program = dir / "vlm_rec";
  fs::copy_file("/bin/sleep", program);
  // The child runs the copied program with the argument 30, and exits with 127 if exec fails.
  pid_t child = fork();
  if (child == 0) {
    execl(program.c_str(), program.c_str(), "30", nullptr);
    _exit(127);
  }
  std::string link = "/proc/" + std::to_string(child) + "/exe";
  // The loop polls for up to 200 × 5 ms, which is 1 s, until the child's exe link names the copied
  // program.
  for (int i = 0; i < 200 && fs::read_symlink(link) != program; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(p::relaunch_target(link).value(), program.string());

  // An update replaces the file while the program runs; the new file is the one to start.
  fs::copy_file("/bin/sleep", dir / "new");
  // Renaming over the program unlinks the file the child is running. The target is still the path,
  // which now holds the new file.
  fs::rename(dir / "new", program);
  EXPECT_EQ(p::relaunch_target(link).value(), program.string());
  // With nothing in its place, only the running file is left.
  fs::remove(program);
  // With the path gone, the link itself is returned as the target.
  EXPECT_EQ(p::relaunch_target(link).value(), link);

  // The child is killed and reaped so it does not outlive the test.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_FALSE(p::relaunch_target((dir / "no-such-link").string()).ok());
}

TEST_F(Relaunch, TheNewProcessGetsThisEnvironmentAndNoArguments) {
  fs::path script = dir / "program";
  fs::path out = dir / "seen";
  // The script writes its argument count and the marker variable to the file named by
  // RELAUNCH_OUT.
  std::ofstream(script) << "#!/bin/sh\necho \"$# $RELAUNCH_MARK\" > \"$RELAUNCH_OUT\"\n";
  fs::permissions(script, fs::perms::owner_all);
  // The variables exist only around start_program, so the child can have them only from the
  // environment at start.
  setenv("RELAUNCH_MARK", "same env", 1);
  setenv("RELAUNCH_OUT", out.c_str(), 1);
  auto pid = shell::plugins::process::start_program(script.string());
  unsetenv("RELAUNCH_MARK");
  unsetenv("RELAUNCH_OUT");
  ASSERT_TRUE(pid.ok()) << pid.error();
  int status = 0;
  waitpid(pid.value(), &status, 0);
  std::ifstream in(out);
  std::string seen;
  std::getline(in, seen);
  // "0 same env" shows zero arguments and the parent's environment.
  EXPECT_EQ(seen, "0 same env");

  auto missing = shell::plugins::process::start_program((dir / "absent").string());
  ASSERT_FALSE(missing.ok());
  // A missing program fails with the path and the operating system's error.
  EXPECT_EQ(missing.error(),
            "failed to start " + (dir / "absent").string() + ": No such file or directory (os error 2)");
}

// The portable core: routing of calls, events, channels, versions.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <functional>
#include <future>

#include "core/app.h"
#include "core/args.h"
#include "core/builder.h"
#include "core/call_message.h"
#include "core/channel.h"
#include "core/core_modules.h"
#include "core/permissions.h"
#include "test_platform.h"

namespace {

using shell::Json;
using shell::Reply;

using Platform = shell::testing::RecordingPlatform;

// On a parse failure the test is marked failed but goes on with an empty capability, so later
// checks still run.
std::shared_ptr<const shell::PermissionChecker> checker_for(std::string_view capability) {
  auto cap = shell::parse_capability(capability);
  EXPECT_TRUE(cap.ok()) << cap.error();
  return std::make_shared<shell::PermissionChecker>(cap.ok() ? cap.value() : shell::ResolvedCapability{},
                                                    shell::BaseFolders{});
}

class Echo final : public shell::Plugin {
 public:
  std::string_view name() const override { return "echo"; }
  // Returning false for any other command lets the router answer "Command ... not found".
  bool handle(std::string_view command, shell::Invocation&& inv) override {
    if (command != "say") return false;
    inv.responder.resolve(inv.body.args);
    return true;
  }
};

// Each test gets an app with the Echo plugin, a program handler for "mine", package metadata that
// the app commands read back, the recording platform and the event, app and resources modules.
class Router : public ::testing::Test {
 protected:
  Router() {
    auto b = shell::Builder::default_builder();
    b.plugin(std::make_unique<Echo>());
    // The program's handler likewise returns false for commands it does not own, which yields
    // "Command <name> not found".
    b.invoke_handler([](shell::Invocation&& inv) {
      if (inv.cmd != "mine") return false;
      inv.responder.resolve("handled");
      return true;
    });
    shell::AppContext ctx;
    ctx.package.name = "Velmora录音整理";
    ctx.package.version = *shell::parse_semver("8.2.0");
    ctx.config.identifier = "com.vlm.rec";
    app = std::move(b).into_app(std::move(ctx));
    // The platform is attached by pointer; it is declared before app, so app is destroyed first
    // and never outlives it.
    app->attach_platform(&platform);
    app->add_core_module(shell::make_event_module());
    app->add_core_module(shell::make_app_module());
    app->add_core_module(shell::make_resources_module());
  }
  // Shutdown runs explicitly before the members are destroyed.
  ~Router() override { app->shutdown(); }

  // Blocks on the future until the responder is called, so a command that never answers would hang
  // the test here.
  Reply call(const std::string& cmd, Json args = Json::object(), std::string window = "main") {
    shell::Invocation inv;
    inv.cmd = cmd;
    inv.body.args = std::move(args);
    inv.window_label = std::move(window);
    // The promise is shared so that every copy of the responder's callback fulfils the same one.
    auto p = std::make_shared<std::promise<Reply>>();
    auto f = p->get_future();
    inv.responder = shell::Responder([p](Reply r) { p->set_value(std::move(r)); });
    app->handle_ipc(std::move(inv));
    return f.get();
  }

  Platform platform;
  std::unique_ptr<shell::App> app;
};

TEST_F(Router, ProgramCommandsGoToTheHandlerAndOthersAreNotFound) {
  EXPECT_EQ(call("mine").value, "handled");
  EXPECT_EQ(call("yours").error, "Command yours not found");
}

TEST_F(Router, PluginCommandsAreCheckedBeforeTheyRun) {
  // say is granted only to the window "main". Another window, or a command that is not listed, is
  // refused with "not allowed" before the plugin is asked.
  app->set_permissions(checker_for(R"({"allowed": {"plugin:echo|say": [{"window": "main", "local": true}]}})"));
  EXPECT_EQ(call("plugin:echo|say", {{"a", 1}}).value, (Json{{"a", 1}}));
  EXPECT_EQ(call("plugin:echo|say", {}, "other").error,
            "echo.say not allowed. Permissions associated with this command: none");
  EXPECT_EQ(call("plugin:echo|shout").error, "echo.shout not allowed. Permissions associated with this command: none");
  // The program's own commands are never checked.
  EXPECT_EQ(call("mine").value, "handled");
}

class Thrower final : public shell::Plugin {
 public:
  std::string_view name() const override { return "boom"; }
  bool handle(std::string_view, shell::Invocation&& inv) override {
    (void)inv.body.args.at("missing");  // throws out of the command
    return true;
  }
};

// Whatever a command throws ends as its call's rejection; the router and the program go on.
TEST_F(Router, NoCommandThrowsIntoTheMainLoop) {
  app->add_core_module(std::make_unique<Thrower>());
  // rfind(prefix, 0) == 0 tests that the error starts with the prefix; the rest of the message
  // comes from the thrown exception.
  EXPECT_EQ(call("plugin:boom|now").error.rfind("command plugin:boom|now failed: ", 0), 0u);
  // A bare number, null, boolean, array, an object with a non-string label or an object without a
  // label all count as bad targets.
  for (const Json& target :
       {Json(5), Json(nullptr), Json(true), Json::array(), Json{{"label", 5}}, Json{{"kind", 1}}}) {
    SCOPED_TRACE(target.dump());
    Reply r = call("plugin:event|emit_to", {{"target", target}, {"event", "ping"}, {"payload", 1}});
    EXPECT_EQ(r.error,
              "invalid args `target` for command `plugin:event|emit_to`: expected a window label or {kind, label}");
  }
  EXPECT_EQ(call("plugin:event|emit_to",
                 {{"target", {{"kind", "WebviewWindow"}, {"label", "main"}}}, {"event", "ping"}, {"payload", 1}})
                .kind,
            Reply::Kind::json);
  // The router still serves calls after a command has thrown.
  EXPECT_EQ(call("plugin:echo|say", {{"a", 1}}).value, (Json{{"a", 1}}));
}

TEST(CallMessage, ArgumentsAreBoundedBeforeTheyAreParsed) {
  // With 70,000 levels the depth check has to run before parsing, because the reader would
  // otherwise recurse that deep.
  const std::string deep = std::string(70000, '[') + std::string(70000, ']');
  EXPECT_EQ(shell::read_call_args(deep).error(), "the call's arguments nest too deeply");
  const int limit = shell::max_call_depth;
  // Exactly max_call_depth levels are still accepted.
  EXPECT_TRUE(shell::read_call_args(std::string(limit, '[') + std::string(limit, ']')).ok());
  // Brackets inside texts are no nesting.
  EXPECT_TRUE(shell::read_call_args("{\"a\":\"" + std::string(500, '[') + "\\\"\"}").ok());
  EXPECT_EQ(shell::read_call_args("{").error(), "the call's arguments are not valid JSON");
  EXPECT_EQ(shell::read_call_args(R"({"path": "a"})").value().args["path"], "a");

  // The body is base64 and the headers are JSON. Only string-valued headers are kept: "id": "1"
  // stays and "n": 2 is dropped.
  auto bytes = shell::read_call_bytes("AAEC/w==", R"({"id": "1", "n": 2})");
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  EXPECT_EQ(bytes.value().bytes, (shell::Bytes{0, 1, 2, 255}));
  EXPECT_EQ(bytes.value().headers, (std::map<std::string, std::string>{{"id", "1"}}));
  EXPECT_EQ(shell::read_call_bytes("AA@=", "").error(), "the call's bytes are not valid base64");
  // Headers are depth-checked the same way as arguments.
  EXPECT_EQ(shell::read_call_bytes("", deep).error(), "the call's headers nest too deeply");
}

// The JSON reader would take a boolean for 1, drop a fraction and wrap 2**32 to 0: an integer
// argument must be an integer that fits (`process|exit {code: 1.5}` must not exit with 1).
TEST(Args, IntegersMustBeIntegersThatFit) {
  auto with = [](Json v) {
    shell::Invocation inv;
    inv.cmd = "plugin:process|exit";
    inv.body.args = {{"code", std::move(v)}};
    return inv;
  };
  EXPECT_EQ(shell::arg_as<std::int32_t>(with(7), "code").value(), 7);
  EXPECT_EQ(shell::arg_as<std::int32_t>(with(-3), "code").value(), -3);
  // The largest uint64 is accepted unchanged.
  EXPECT_EQ(shell::arg_as<std::uint64_t>(with(18446744073709551615ull), "code").value(), 18446744073709551615ull);
  // 4294967296 is 2^32 and -2147483649 is one below the int32 minimum, so both fall just outside
  // int32.
  const struct {
    Json value;
    std::string reason;
  } refused[] = {{true, "type must be number, but is boolean"},
                 {1.5, "expected an integer"},
                 {4294967296ll, "out of range"},
                 {-2147483649ll, "out of range"},
                 {"1", "type must be number, but is string"}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(shell::arg_as<std::int32_t>(with(c.value), "code").error(),
              "invalid args `code` for command `plugin:process|exit`: " + c.reason);
    // The optional form refuses the same values with the same messages; only null counts as
    // absent.
    EXPECT_EQ(shell::arg_optional_as<std::int32_t>(with(c.value), "code").error(),
              "invalid args `code` for command `plugin:process|exit`: " + c.reason);
  }
  // A negative value is out of range for an unsigned target rather than wrapped.
  EXPECT_EQ(shell::arg_as<std::uint32_t>(with(-1), "code").error(),
            "invalid args `code` for command `plugin:process|exit`: out of range");
  EXPECT_FALSE(shell::arg_optional_as<std::int32_t>(with(nullptr), "code").value().has_value());
}

// A command reads its arguments in turn and checks once: the page hears of the first failing
// read, and a failed read stops the reads after it.
TEST(ArgReader, TheFirstFailingReadIsTheError) {
  shell::Invocation inv;
  inv.cmd = "plugin:fs|read";
  inv.body.args = {{"path", "/a"}, {"len", 4294967296ll}, {"bulk", nullptr}, {"count", "3"}, {"rid", 1.5}};
  auto text = [](std::string key, std::string reason) {
    return "invalid args `" + key + "` for command `plugin:fs|read`: " + reason;
  };
  const struct {
    const char* what;
    std::function<void(shell::ArgReader&)> reads;
    std::string error;  // empty: the check passes
  } cases[] = {
      {"present and optional",
       [](auto& a) {
         (void)a.template get<std::string>("path");
         (void)a.template optional<bool>("bulk");
         (void)a.template optional<int>("absent");
       },
       ""},
      {"missing key", [](auto& a) { (void)a.template get<std::string>("name"); },
       text("name", "command plugin:fs|read missing required key name")},
      {"wrong type", [](auto& a) { (void)a.template get<std::string>("len"); },
       text("len", "type must be string, but is number")},
      {"wrong type of an optional", [](auto& a) { (void)a.template optional<bool>("count"); },
       text("count", "type must be boolean, but is string")},
      {"wrong type through the JSON reader", [](auto& a) { (void)a.template get<std::vector<std::string>>("path"); },
       text("path", "type must be array, but is string")},
      {"integer out of range", [](auto& a) { (void)a.template get<std::uint32_t>("len"); },
       text("len", "out of range")},
      {"integer with a fraction", [](auto& a) { (void)a.template optional<std::int64_t>("rid"); },
       text("rid", "expected an integer")},
      {"a type that reads itself", [](auto& a) { (void)a.template get<shell::Channel>("path"); },
       text("path", "expected a channel")},
      {"first error kept",
       [](auto& a) {
         (void)a.template get<std::string>("path");
         (void)a.template get<int>("count");
         (void)a.template get<std::string>("name");
         (void)a.template get<std::uint32_t>("len");
       },
       text("count", "type must be number, but is string")},
  };
  // Each case gets a fresh reader; it converts to true only if none of its reads failed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    shell::ArgReader args(inv);
    c.reads(args);
    EXPECT_EQ(static_cast<bool>(args), c.error.empty());
    EXPECT_EQ(args.error(), c.error);
  }

  shell::ArgReader args(inv);
  auto path = args.get<std::string>("path");
  auto bulk = args.optional<bool>("bulk");
  auto absent = args.optional<std::string>("absent");
  ASSERT_TRUE(args);
  EXPECT_EQ(*path, "/a");
  // A null value and a missing key both read as an empty optional.
  EXPECT_FALSE(bulk->has_value());
  EXPECT_FALSE(absent->has_value());
  // A later failure stays the error through every later check.
  (void)args.get<int>("count");
  (void)args.get<std::string>("name");
  // Checking again does not clear the failure, and the later missing "name" does not replace the
  // first error.
  EXPECT_FALSE(args);
  EXPECT_FALSE(args);
  EXPECT_EQ(args.error(), text("count", "type must be number, but is string"));

  shell::Invocation bytes;
  bytes.cmd = "plugin:fs|write";
  bytes.body.is_bytes = true;
  // When the call carried bytes, any keyed read fails, even an optional one.
  shell::ArgReader from_bytes(bytes);
  (void)from_bytes.optional<std::string>("path");
  EXPECT_FALSE(from_bytes);
  EXPECT_EQ(from_bytes.error(),
            "invalid args `path` for command `plugin:fs|write`: command plugin:fs|write expected a value for key "
            "path but the IPC call used a bytes payload");
}

// A value is there only once a check has passed after it was read.
TEST(ArgReaderDeathTest, AValueWaitsForAPassingCheck) {
  // Each death statement runs in a freshly started process instead of a forked copy of this one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  shell::Invocation inv;
  inv.cmd = "plugin:fs|read";
  inv.body.args = {{"path", "/a"}, {"len", 1}};
  const char* unchecked = "used an argument before checking its reader";
  // Dereferencing a value whose reader was never checked aborts.
  EXPECT_DEATH(
      {
        shell::ArgReader args(inv);
        auto path = args.get<std::string>("path");
        (void)path->size();
      },
      unchecked);
  // A check that passed before a later read does not release the value read after it.
  EXPECT_DEATH(
      {
        shell::ArgReader args(inv);
        auto path = args.get<std::string>("path");
        if (args) (void)path->size();
        auto len = args.get<int>("len");
        (void)*len;
      },
      unchecked);
  // A failed check does not release values either; only a passing check does.
  EXPECT_DEATH(
      {
        shell::ArgReader args(inv);
        (void)args.get<std::string>("name");
        auto len = args.get<int>("len");
        if (!args) (void)*len;
      },
      unchecked);
}

TEST(CallMessage, CommandNamesAreCheckedWhole) {
  EXPECT_TRUE(shell::check_command_name("plugin:fs|read_file").ok());
  // The length is given so that the embedded NUL stays in the string; an empty name, a newline and
  // a 300-character name are refused too.
  for (const std::string& bad : {std::string("greet\0x", 7), std::string(), std::string("a\nb"), std::string(300, 'g')})
    EXPECT_FALSE(shell::check_command_name(bad).ok()) << bad;
}

TEST_F(Router, MalformedOrUnknownPluginCommands) {
  // With no permission checker set, an unknown command of a known plugin and a name without "|"
  // both give "Command ... not found", while an unknown plugin is named as such.
  EXPECT_EQ(call("plugin:echo|shout").error, "Command plugin:echo|shout not found");
  EXPECT_EQ(call("plugin:nothing|x").error, "plugin nothing not found");
  EXPECT_EQ(call("plugin:echo").error, "Command plugin:echo not found");
}

TEST_F(Router, AppInformation) {
  EXPECT_EQ(call("plugin:app|name").value, "Velmora录音整理");
  EXPECT_EQ(call("plugin:app|version").value, "8.2.0");
  EXPECT_EQ(call("plugin:app|identifier").value, "com.vlm.rec");
}

TEST_F(Router, EventsReachListenersInOrderUntilUnlistened) {
  // The first listener gives an explicit Any target and the second uses the default. One emit
  // produces one script per listener, in the order they listened, and each script carries the
  // listener's event id.
  Json first = call("plugin:event|listen", {{"event", "tick"}, {"target", {{"kind", "Any"}}}, {"handler", 4}}).value;
  call("plugin:event|listen", {{"event", "tick"}, {"handler", 5}});
  call("plugin:event|emit", {{"event", "tick"}, {"payload", {{"n", 1}}}});
  ASSERT_EQ(platform.scripts.size(), 2u);
  EXPECT_NE(platform.scripts[0].find("runCallback(4,{event:\"tick\",id:" + first.dump() + ",payload:{\"n\":1}})"),
            std::string::npos)
      << platform.scripts[0];
  EXPECT_NE(platform.scripts[1].find("runCallback(5,"), std::string::npos);

  // After unlistening by id, only the second listener remains, and an emit without a payload
  // delivers null.
  call("plugin:event|unlisten", {{"event", "tick"}, {"eventId", first}});
  platform.scripts.clear();
  call("plugin:event|emit", {{"event", "tick"}});
  ASSERT_EQ(platform.scripts.size(), 1u);
  EXPECT_NE(platform.scripts[0].find("payload:null"), std::string::npos);
}

TEST_F(Router, EventNamesThatCouldBreakAScriptAreRefused) {
  // emit and unlisten both validate the name before doing anything else.
  for (std::string bad : {"", "a b", "x\"y", "</script>", "a'b"}) {
    EXPECT_EQ(call("plugin:event|emit", {{"event", bad}}).kind, Reply::Kind::error) << bad;
    Reply r = call("plugin:event|unlisten", {{"event", bad}, {"eventId", 1}});
    EXPECT_EQ(r.kind, Reply::Kind::error) << bad;
    EXPECT_EQ(r.error, "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.") << bad;
  }
}

// A payload 200,000 levels deep, handed to the emitter directly (not through the page's parser,
// which refuses it first): refused with a message, where serialising it would overflow the stack.
TEST_F(Router, AnEventPayloadNestedTooDeeplyIsRefusedNotSerialised) {
  // Built by iteration, not recursion; the root counts as one level, so nested(128) is 128 levels
  // deep.
  auto nested = [](std::size_t depth) {
    Json root = Json::array();
    Json* inner = &root;
    for (std::size_t i = 1; i < depth; ++i) inner = &inner->emplace_back(Json::array());
    return root;
  };
  app->events().listen("deep", "main", 3);
  for (const char* command : {"plugin:event|emit", "plugin:event|emit_to"}) {
    Json args = {{"event", "deep"}, {"target", "main"}};
    args["payload"] = nested(200'000);
    EXPECT_EQ(call(command, std::move(args)).error,
              std::string("invalid args `payload` for command `") + command + "`: nests deeper than 128 levels");
  }
  // Both ways of emitting directly refuse more than 128 levels by returning false, and no script
  // is produced; 129 is the first refused depth.
  EXPECT_FALSE(app->emit("deep", nested(200'000)));
  EXPECT_FALSE(app->emit_to("main", "deep", nested(129)));
  EXPECT_TRUE(platform.scripts.empty());
  // As deep as a call's own arguments may be is delivered.
  EXPECT_TRUE(app->emit("deep", nested(128)));
  EXPECT_EQ(call("plugin:event|emit", {{"event", "deep"}, {"payload", nested(128)}}).kind, Reply::Kind::json);
  // One script from the direct emit and one from the command.
  EXPECT_EQ(platform.scripts.size(), 2u);
}

TEST_F(Router, EmitsFromWorkersAreDeliveredOnTheMainThread) {
  app->events().listen("w", "main", 1);
  std::promise<void> done;
  app->spawn([&] {
    app->emit("w", 1);
    done.set_value();
  });
  // The worker has finished by now, yet nothing is delivered until drain runs the work it queued
  // for the main thread.
  done.get_future().get();
  EXPECT_TRUE(platform.scripts.empty());
  platform.drain();
  EXPECT_EQ(platform.scripts.size(), 1u);
}

TEST_F(Router, ChannelsNumberTheirMessagesAndCarryBytesAsBase64) {
  shell::Invocation inv;
  inv.cmd = "plugin:x|y";
  inv.app = app.get();
  inv.body.args = {{"onEvent", "__CHANNEL__:12"}};
  // The argument "__CHANNEL__:12" makes 12 the page callback id.
  auto ch = shell::Channel::from_arg(inv, "onEvent");
  ASSERT_TRUE(ch);
  ch.value().send("a");
  ch.value().send_bytes({0xff, 0x00, 0x41});
  ch.value().close();
  ASSERT_EQ(platform.scripts.size(), 3u);
  EXPECT_NE(platform.scripts[0].find("runCallback(12,{\"index\":0,\"message\":\"a\"})"), std::string::npos);
  // Messages are numbered from 0; the bytes ff 00 41 travel as the base64 text "/wBB", and close
  // sends an end marker with the next index.
  EXPECT_NE(platform.scripts[1].find("{\"index\":1,\"message\":{\"__bytes\":\"/wBB\"}}"), std::string::npos);
  EXPECT_NE(platform.scripts[2].find("{\"end\":true,\"index\":2}"), std::string::npos);
  inv.body.args = {{"onEvent", 5}};
  // A non-string argument gives no channel.
  EXPECT_FALSE(shell::Channel::from_arg(inv, "onEvent"));
}

TEST_F(Router, ResourcesCloseOnce) {
  struct R : shell::Resource {
    bool* closed;
    explicit R(bool* c) : closed(c) {}
    void close() override { *closed = true; }
  };
  bool closed = false;
  auto rid = app->resources().add(std::make_shared<R>(&closed));
  EXPECT_EQ(call("plugin:resources|close", {{"rid", rid}}).kind, Reply::Kind::json);
  EXPECT_TRUE(closed);
  // The first close closes the object and removes its id, so a second close of the same id is an
  // error.
  EXPECT_EQ(call("plugin:resources|close", {{"rid", rid}}).kind, Reply::Kind::error);
}

// A reload or a navigation: nothing the old page started reaches the new one, and what it
// held is closed, whether its channel is fed from the main thread or from a worker.
TEST_F(Router, NothingOutlivesItsPage) {
  struct R : shell::Resource {
    bool* closed;
    explicit R(bool* c) : closed(c) {}
    void close() override { *closed = true; }
  };
  struct Watcher final : shell::Plugin {
    std::vector<std::string>* closed;
    explicit Watcher(std::vector<std::string>* c) : closed(c) {}
    std::string_view name() const override { return "watcher"; }
    bool handle(std::string_view, shell::Invocation&&) override { return false; }
    void page_closed(const std::string& label) override { closed->push_back(label); }
  };
  std::vector<std::string> pages_closed;
  app->add_core_module(std::make_unique<Watcher>(&pages_closed));
  shell::Invocation inv;
  inv.cmd = "plugin:x|y";
  inv.app = app.get();
  // page_of gives the current page of the window; the channel and the resource belong to that
  // page.
  inv.page = app->messages().page_of("main");
  inv.body.args = {{"onEvent", "__CHANNEL__:7"}};
  auto old_channel = shell::Channel::from_arg(inv, "onEvent").value();
  bool closed = false;
  app->resources().add(std::make_shared<R>(&closed));
  app->events().listen("tick", "main", 3);
  old_channel.send("before");
  ASSERT_EQ(platform.scripts.size(), 1u);
  // A send from a worker that is still on its way when the page goes.
  std::promise<void> sent;
  app->spawn([&] {
    old_channel.send("late");
    sent.set_value();
  });
  // Waiting here makes sure the worker's "late" send is already queued when the page closes.
  sent.get_future().get();

  app->page_closed("main");
  // Draining runs the queued "late" send after the page has closed, and it must be dropped.
  platform.drain();
  old_channel.send("after");
  app->emit("tick", 1);
  // Streaming back() runs only when the check fails, and then at least one script exists.
  EXPECT_EQ(platform.scripts.size(), 1u) << platform.scripts.back();
  EXPECT_TRUE(closed);
  EXPECT_EQ(pages_closed, std::vector<std::string>{"main"});
  // The new page's own channel is delivered.
  inv.page = app->messages().page_of("main");
  shell::Channel::from_arg(inv, "onEvent").value().send("new");
  EXPECT_EQ(platform.scripts.size(), 2u);
}

// Blocking work (a slow file, a whole download) has threads of its own: it never holds up the
// sockets' context, and a few blocked calls never hold up the next one.
TEST(WorkerPool, BlockedWorkStallsNeitherTheSocketsNorOtherWork) {
  // The pool allows at most four blocking threads, and its io context runs separately from them.
  shell::WorkerPool pool(4);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> started{0};
  for (int i = 0; i < 3; ++i)
    pool.spawn([&, released] {
      ++started;
      released.wait();
    });
  std::promise<void> fourth;
  pool.spawn([&] { fourth.set_value(); });
  EXPECT_EQ(fourth.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  std::promise<void> io_ran;
  boost::asio::post(pool.io(), [&] { io_ran.set_value(); });
  EXPECT_EQ(io_ran.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // LE rather than EQ, because threads may be started only as work arrives.
  EXPECT_LE(pool.blocking_threads(), 4u);
  // Past the cap, work waits its turn rather than starting a thread.
  pool.spawn([released] { released.wait(); });
  std::promise<void> queued;
  pool.spawn([&] { queued.set_value(); });
  auto waiting = queued.get_future();
  // With all four threads blocked, the next task waits in the queue instead of starting a fifth
  // thread.
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EXPECT_EQ(pool.blocking_threads(), 4u);
  release.set_value();
  EXPECT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // Only the three first tasks increment started.
  EXPECT_EQ(started.load(), 3);
}

TEST(ResourceTable, APageHoldsABoundedNumberOfObjects) {
  struct R : shell::Resource {
    std::atomic<int>* closed;
    explicit R(std::atomic<int>* c) : closed(c) {}
    void close() override { ++*closed; }
  };
  shell::ResourceTable table;
  std::atomic<int> closed{0};
  std::vector<std::uint32_t> rids;
  // Fill the table to its limit.
  for (std::size_t i = 0; i < shell::ResourceTable::limit; ++i)
    rids.push_back(table.try_add(std::make_shared<R>(&closed)).value());
  auto refused = table.try_add(std::make_shared<R>(&closed));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), shell::ResourceTable::full_text());
  // A refused object is closed at once instead of being leaked.
  EXPECT_EQ(closed.load(), 1) << "the refused object is closed at once";
  // add reports a full table by returning 0, and closes the object as well.
  EXPECT_EQ(table.add(std::make_shared<R>(&closed)), 0u);
  EXPECT_EQ(closed.load(), 2);
  // Closing one makes room for one.
  EXPECT_TRUE(table.close(rids.front()));
  EXPECT_TRUE(table.try_add(std::make_shared<R>(&closed)));
  EXPECT_EQ(table.size(), shell::ResourceTable::limit);
}

TEST(Responder, AnswersOnceFromAnyCopy) {
  int count = 0;
  // Copies share one answered state, so only the first answer from any copy reaches the callback.
  shell::Responder r([&](Reply) { ++count; });
  shell::Responder copy = r;
  copy.resolve(1);
  r.reject("late");
  EXPECT_EQ(count, 1);
  EXPECT_TRUE(r.answered());
}

// Numbers compare numerically (8.10 > 8.9), a prerelease sorts below its release, numeric
// prerelease parts compare as numbers (2 < 10), a shorter prerelease sorts first and build
// metadata is ignored. Missing or extra parts, a "v" prefix, leading zeros and an empty prerelease
// or build are refused.
TEST(SemVer, ParsesAndOrders) {
  struct Case {
    const char* a;
    const char* b;
    int cmp;
  } cases[] = {{"8.2.0", "8.2.0", 0},
               {"8.2.1", "8.2.0", 1},
               {"8.10.0", "8.9.9", 1},
               {"9.0.0-beta", "9.0.0", -1},
               {"9.0.0-alpha.2", "9.0.0-alpha.10", -1},
               {"1.0.0+build", "1.0.0", 0},
               {"1.0.0-alpha", "1.0.0-alpha.1", -1}};
  for (auto& c : cases)
    EXPECT_EQ(shell::parse_semver(c.a)->compare(*shell::parse_semver(c.b)), c.cmp) << c.a << " " << c.b;
  for (const char* bad : {"8.2", "8.2.0.0", "v8.2.0", "08.2.0", "8.2.x", "", "8.2.0-", "8.2.0+"})
    EXPECT_FALSE(shell::parse_semver(bad)) << bad;
  EXPECT_EQ(shell::parse_semver("8.2.0")->to_string(), "8.2.0");
}

}  // namespace

namespace {

// Permissions allow nothing. While automation is off, the command is reported as not found rather
// than denied; once it is on, it runs despite the empty allow list.
TEST(Automation, SeamsExistOnlyWhenAutomationIsOn) {
  shell::App app(shell::AppContext{}, {}, nullptr);
  app.set_permissions(checker_for(R"({"allowed": {}})"));
  app.add_automation_command("poke", [](shell::Invocation&& inv) { inv.responder.resolve("poked"); });
  // Reads out right after handle_ipc, so this relies on the reply arriving before handle_ipc
  // returns.
  auto call = [&] {
    shell::Invocation inv;
    inv.cmd = "plugin:automation|poke";
    Reply out;
    inv.responder = shell::Responder([&](Reply r) { out = std::move(r); });
    app.handle_ipc(std::move(inv));
    return out;
  };
  EXPECT_EQ(call().error, "Command plugin:automation|poke not found");
  app.set_automation(true);
  EXPECT_EQ(call().value, "poked");
  // Shut down before app is destroyed at the end of the scope.
  app.shutdown();
}

}  // namespace

/*
 * Checks how the program starts up and how its commands are dispatched. The Startup tests look at
 * the builder from app::make_builder, at plugin registration, at how service overrides rewrite the
 * configuration, and at the thread the context is built on. The Dispatch fixture builds a bare
 * shell::App with app::invoke_dispatch as its command handler and a RecordingPlatform attached.
 * Each command goes in through handle_ipc, and the test waits on the promise held by Call while
 * draining the work the platform has queued. Tests that emit events read the scripts the platform
 * recorded.
 */
#include "lib.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "test_support.h"

namespace {

using app::testing::Call;
using app::testing::RecordingPlatform;
using shell::Json;
using shell::Reply;

// The list must match the registration order exactly, and the builder must also carry a command
// handler.
TEST(Startup, RegistersTheEightPluginsInOrderWithUniqueNames) {
  shell::Builder b = app::make_builder();
  std::vector<std::string> names;
  for (auto& p : b.plugins()) names.emplace_back(p->name());
  EXPECT_EQ(names, (std::vector<std::string>{"websocket", "http", "fs", "dialog", "global-shortcut", "process",
                                             "updater", "opener"}));
  EXPECT_TRUE(b.handler());
}

// A plugin that refuses every command; tag tells apart two registrations that share one name.
class Named final : public shell::Plugin {
 public:
  Named(std::string n, int tag) : name_(std::move(n)), tag(tag) {}
  std::string_view name() const override { return name_; }
  bool handle(std::string_view, shell::Invocation&&) override { return false; }
  std::string name_;
  int tag;
};

// Registering a, b, then a again leaves two plugins, b and then the second a (tag 3): the repeat
// removes the first a and goes last.
TEST(Startup, ARepeatedPluginNameReplacesTheEarlierAtTheEnd) {
  auto b = shell::Builder::default_builder();
  b.plugin(std::make_unique<Named>("a", 1))
      .plugin(std::make_unique<Named>("b", 2))
      .plugin(std::make_unique<Named>("a", 3));
  ASSERT_EQ(b.plugins().size(), 2u);
  EXPECT_EQ(b.plugins()[0]->name(), "b");
  EXPECT_EQ(static_cast<Named&>(*b.plugins()[1]).tag, 3);
}

TEST(Startup, OnlyTheOpenerAddsAPageScript) {
  shell::Builder b = app::make_builder();
  for (auto& p : b.plugins()) {
    if (p->name() == "opener")
      EXPECT_NE(p->init_script().find("plugin:opener|open_url"), std::string::npos);
    else
      EXPECT_TRUE(p->init_script().empty()) << p->name();
  }
}

// Only string entries of updater_endpoints are kept, so the 5 is dropped; keys the overrides do
// not name, such as pubkey, stay. The other override keys end up in page_script. Input that is
// empty, not an object, malformed or just a string changes neither the endpoints nor the page
// script.
TEST(Startup, ServiceOverridesReplaceTheUpdaterEndpointsAndReachThePage) {
  shell::AppContext c;
  c.config.plugins["updater"] = {{"endpoints", {"https://feed.example/a"}}, {"pubkey", "k"}};
  app::apply_service_overrides(
      c, R"({"updater_endpoints":["https://127.0.0.1:1/u.json",5],"vendor":"https://127.0.0.1:2","x":"\u2028"})");
  EXPECT_EQ(c.config.plugins["updater"]["endpoints"], nlohmann::ordered_json::array({"https://127.0.0.1:1/u.json"}));
  EXPECT_EQ(c.config.plugins["updater"]["pubkey"], "k");
  EXPECT_NE(c.page_script.find(R"("vendor":"https://127.0.0.1:2")"), std::string::npos);
  EXPECT_NE(c.page_script.find(R"("x":"\u2028")"), std::string::npos) << "written as ASCII JSON";

  for (const char* bad : {"", "[1]", "{not json", "\"text\""}) {
    shell::AppContext d;
    d.config.plugins["updater"] = {{"endpoints", {"https://feed.example/a"}}};
    app::apply_service_overrides(d, bad);
    EXPECT_EQ(d.config.plugins["updater"]["endpoints"], nlohmann::ordered_json::array({"https://feed.example/a"}))
        << bad;
    EXPECT_TRUE(d.page_script.empty()) << bad;
  }
}

// The lambda runs on the building thread and records that thread's name, its identity and its
// stack size. 8u * 1024 * 1024 is 8388608 bytes.
TEST(Startup, TheContextIsBuiltOnANamedThreadWithAnEightMebibyteStack) {
  std::string name;
  size_t stack = 0;
  bool other_thread = false;
  auto main_id = std::this_thread::get_id();
  shell::AppContext ctx = app::build_context_on_thread([&] {
    name = app::current_thread_name();
    other_thread = std::this_thread::get_id() != main_id;
    pthread_attr_t attr;
    // glibc's pthread_getattr_np returns the attributes of the running thread, which include its
    // actual stack size.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    shell::AppContext c;
    c.config.identifier = "built";
    return c;
  });
  EXPECT_EQ(ctx.config.identifier, "built");
  EXPECT_EQ(name, "generated corvane context creation");
  EXPECT_TRUE(other_thread);
  EXPECT_GE(stack, 8u * 1024 * 1024);
}

// EXPECT_EXIT runs the statement in a child process. A throw from the build function must end that
// process with status 101 and exactly this one line on stderr.
TEST(StartupDeathTest, AFailingContextBuildEndsWithStatus101) {
  EXPECT_EXIT(app::build_context_on_thread([]() -> shell::AppContext { throw std::runtime_error("bad constant"); }),
              ::testing::ExitedWithCode(101), "^the generated Corvane `Context` panicked during creation\n$");
}

class Dispatch : public ::testing::Test {
 protected:
  // An empty context with no plugins, so every command reaches invoke_dispatch. Attaching the
  // platform sends emitted scripts and posted main-thread work to the recorder.
  Dispatch() : app_(shell::AppContext{}, {}, &app::invoke_dispatch) { app_.attach_platform(&platform_); }
  // Stops the workers and plugins while platform_ is still alive. The second call, from App's
  // destructor, returns at once because of its shut_down_ flag.
  ~Dispatch() override { app_.shutdown(); }

  Reply call(const std::string& cmd, Json args) {
    Call c(cmd, std::move(args), &app_);
    auto fut = c.reply->get_future();
    app_.handle_ipc(std::move(c.inv));
    // Waits at most 500 × 10 ms = 5 s, running the platform's queued work between waits so that
    // answers which need the main thread can arrive. After that, fut.get() blocks.
    for (int i = 0; i < 500 && fut.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready; ++i)
      platform_.drain();
    return fut.get();
  }

  RecordingPlatform platform_;
  shell::App app_;
};

TEST_F(Dispatch, GreetAnswersWithTheName) {
  Reply r = call("greet", {{"name", "Ada"}});
  ASSERT_EQ(r.kind, Reply::Kind::json);
  EXPECT_EQ(r.value, "Hello, Ada! You've been greeted from the native side!");
}

// Lookup is exact. The empty name fails as well, with two spaces in "Command  not found".
TEST_F(Dispatch, NamesAreExactAndCaseSensitive) {
  for (std::string name : {"Greet", "greett", "editors", "READ_FILE", ""}) {
    Reply r = call(name, {{"name", "x"}});
    EXPECT_EQ(r.kind, Reply::Kind::error);
    EXPECT_EQ(r.error, "Command " + name + " not found");
  }
}

// Two listeners for the same event and window, with handlers 7 and 9, so each editor call must
// produce one script per listener, in the order they listened. The payload is compact with its
// keys sorted (data before msg). A data that is missing or null becomes null, unknown keys are
// dropped, and any msg string is accepted.
TEST_F(Dispatch, EditorEmitsTheCompactSortedPayloadToEveryListener) {
  app_.events().listen("corvane_playbar", "main", 7);
  app_.events().listen("corvane_playbar", "main", 9);
  struct Case {
    Json args;
    std::string payload;
  } cases[] = {
      {{{"msg", "PP"}}, R"({"data":null,"msg":"PP"})"},
      {{{"msg", "myAiButton"}, {"data", ""}}, R"({"data":"","msg":"myAiButton"})"},
      {{{"msg", "PP"}, {"data", nullptr}}, R"({"data":null,"msg":"PP"})"},
      {{{"msg", "save"}, {"extra", 1}}, R"({"data":null,"msg":"save"})"},
      {{{"msg", "anything at all"}}, R"({"data":null,"msg":"anything at all"})"},
  };
  for (auto& c : cases) {
    // Cleared so that the count of two belongs to this call alone.
    platform_.scripts.clear();
    Reply r = call("editor", c.args);
    ASSERT_EQ(r.kind, Reply::Kind::json) << r.error;
    EXPECT_TRUE(r.value.is_null());
    ASSERT_EQ(platform_.scripts.size(), 2u);
    for (auto& s : platform_.scripts) EXPECT_NE(s.find("payload:" + c.payload + "}"), std::string::npos) << s;
    EXPECT_NE(platform_.scripts[0].find("runCallback(7,"), std::string::npos);
    EXPECT_NE(platform_.scripts[1].find("runCallback(9,"), std::string::npos);
  }
}

// The first failing key is the one named. write_file has a valid path, so content is reported.
// Every case fails before anything is emitted, so the single listener receives no script.
TEST_F(Dispatch, ArgumentErrorsNameTheKeyAndEmitNothing) {
  app_.events().listen("corvane_playbar", "main", 1);
  struct Case {
    std::string cmd;
    Json args;
    std::string error;
  } cases[] = {
      {"editor", Json::object(), "invalid args `msg` for command `editor`: command editor missing required key msg"},
      {"editor", {{"msg", 3}}, "invalid args `msg` for command `editor`: type must be string, but is number"},
      {"editor",
       {{"msg", "PP"}, {"data", 5}},
       "invalid args `data` for command `editor`: type must be string, but is number"},
      {"greet", {{"name", nullptr}}, "invalid args `name` for command `greet`: type must be string, but is null"},
      {"write_file",
       {{"path", "/tmp/x"}},
       "invalid args `content` for command `write_file`: command write_file missing required key content"},
      {"read_file",
       {{"path", true}},
       "invalid args `path` for command `read_file`: type must be string, but is boolean"},
  };
  for (auto& c : cases) {
    Reply r = call(c.cmd, c.args);
    EXPECT_EQ(r.kind, Reply::Kind::error);
    EXPECT_EQ(r.error, c.error);
  }
  EXPECT_TRUE(platform_.scripts.empty());
}

// With is_bytes set, lookup fails before any key is read, whatever the body holds.
TEST_F(Dispatch, ABytesPayloadIsAnArgumentError) {
  Call c("greet", nullptr, &app_);
  c.inv.body.is_bytes = true;
  c.inv.body.bytes = {1, 2, 3};
  auto fut = c.reply->get_future();
  app_.handle_ipc(std::move(c.inv));
  Reply r = fut.get();
  EXPECT_EQ(r.error,
            "invalid args `name` for command `greet`: command greet expected a value for key name but the IPC call "
            "used a bytes payload");
}

// Calls the handler directly: it returns true at once, and the responder is then called on a
// thread other than the caller's. The text written is UTF-8 and must read back byte for byte.
TEST_F(Dispatch, FileCommandsReturnBeforeTheirWorkAndAnswerFromAWorker) {
  // The process id keeps runs that happen at the same time out of each other's folders.
  auto dir = std::filesystem::temp_directory_path() / ("vlm-dispatch-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string path = (dir / "a.txt").string();

  std::promise<std::thread::id> answered_on;
  Call w("write_file", {{"path", path}, {"content", "中文"}}, &app_);
  w.inv.responder = shell::Responder([&](Reply r) {
    EXPECT_EQ(r.kind, Reply::Kind::json) << r.error;
    answered_on.set_value(std::this_thread::get_id());
  });
  EXPECT_TRUE(app::invoke_dispatch(std::move(w.inv)));
  EXPECT_NE(answered_on.get_future().get(), std::this_thread::get_id());

  Reply r = call("read_file", {{"path", path}});
  EXPECT_EQ(r.value, "中文");
  // A NUL would cut the path short at the system call: "/etc/passwd\0.txt" is not /etc/passwd.
  for (const char* command : {"read_file", "write_file"}) {
    // The length constructor keeps the embedded NUL. A plain const char* would end the string
    // after "/etc/passwd". The 16 counts 11 + 1 + 4 characters.
    r = call(command, {{"path", std::string("/etc/passwd\0.txt", 16)}, {"content", "x"}});
    EXPECT_EQ(r.error,
              std::string("invalid args `path` for command `") + command + "`: the path holds a NUL character");
  }
  r = call("read_file", {{"path", 12}});
  EXPECT_EQ(r.error, "invalid args `path` for command `read_file`: type must be string, but is number");
  // Removes the folder and the file written above.
  std::filesystem::remove_all(dir);
}

}  // namespace

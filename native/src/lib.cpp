/*
 * Starts the program and serves its own commands. run_app builds the plugin builder, creates the
 * application context on a separate thread with a large stack, applies test service overrides
 * under automation, then runs the application and exits with its status. Commands arrive through
 * invoke_dispatch, which looks up a static name table. Greet and editor answer on the calling
 * thread; read_file and write_file are moved onto a worker and answer through their responder. The
 * only state shared across calls is the per-thread name that the context thread records.
 */
#include "lib.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/app_context.h"
#include "core/application.h"
#include "core/args.h"
#include "core/automation.h"
#include "core/command_table.h"
#include "files/file_text.h"
#include "gtk/application.h"
#include "plugins/plugins.h"

namespace app {

namespace {

// Kept whole for current_thread_name, while the system is given only its first 15 bytes.
constexpr const char* context_thread_name = "generated corvane context creation";
constexpr std::size_t context_thread_stack = 8 * 1024 * 1024;

// Each thread has its own copy, and only context_thread_main sets it, so every other thread reads
// an empty string.
thread_local std::string thread_name;

// std::_Exit runs no atexit handlers or static destructors, so stderr is flushed by hand first to
// keep the message.
[[noreturn]] void startup_failure(const std::string& message) {
  std::fputs(message.c_str(), stderr);
  std::fflush(stderr);
  std::_Exit(101);
}

// Lives on the stack of build_context_on_thread, which joins the thread before returning, so the
// pointer handed to the thread stays valid throughout.
struct ContextThread {
  const std::function<shell::AppContext()>* body;
  std::optional<shell::AppContext> result;
};

// Catches every exception from the body, so none escapes the thread function and terminates the
// process; the caller sees failure as an empty result.
void* context_thread_main(void* arg) {
  auto* t = static_cast<ContextThread*>(arg);
  thread_name = context_thread_name;
  // The system keeps 15 bytes of a thread's name.
  std::string os_name = std::string(context_thread_name).substr(0, 15);
  pthread_setname_np(pthread_self(), os_name.c_str());
  try {
    t->result.emplace((*t->body)());
  } catch (...) {
    t->result.reset();
  }
  return nullptr;
}

}  // namespace

const std::string& current_thread_name() { return thread_name; }

shell::AppContext build_context_on_thread(const std::function<shell::AppContext()>& body) {
  ContextThread t{&body, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // If the stack size is refused, pthread_create is skipped and that error code goes into the
  // failure message.
  int rc = pthread_attr_setstacksize(&attr, context_thread_stack);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, context_thread_main, &t);
  pthread_attr_destroy(&attr);
  if (rc != 0) startup_failure(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc) + "\n");
  // Joining before reading t.result is what makes the worker's write to it visible here.
  pthread_join(thread, nullptr);
  if (!t.result) startup_failure("the generated Corvane `Context` panicked during creation\n");
  return std::move(*t.result);
}

shell::Builder make_builder() {
  namespace p = shell::plugins;
  auto builder = shell::Builder::default_builder();
  builder.plugin(p::websocket::init())
      .plugin(p::http::init())
      .plugin(p::fs::init())
      .plugin(p::dialog::init())
      .plugin(p::global_shortcut::init({}))
      .plugin(p::process::init())
      .plugin(p::updater::init())
      .plugin(p::opener::init(true));
  builder.invoke_handler(&invoke_dispatch);
  return builder;
}

// A null or empty string changes nothing. Parsing runs without exceptions, so malformed JSON fails
// the object check and only prints a warning.
void apply_service_overrides(shell::AppContext& context, const char* overrides) {
  if (!overrides || !*overrides) return;
  auto services = shell::Json::parse(overrides, nullptr, false);
  if (!services.is_object()) {
    std::fputs("VLM_SERVICES is not a JSON object; ignored\n", stderr);
    return;
  }
  // The endpoint list is replaced whole and non-string entries are dropped; for example, ["a", 3]
  // leaves just ["a"].
  if (auto it = services.find("updater_endpoints"); it != services.end() && it->is_array()) {
    auto& updater = context.config.plugins["updater"];
    updater["endpoints"] = nlohmann::ordered_json::array();
    for (const auto& e : *it)
      if (e.is_string()) updater["endpoints"].push_back(e.get<std::string>());
  }
  // The page reads its service addresses from here before the compiled-in ones.
  context.page_script = "Object.defineProperty(window, '__VLM_SERVICES__', {value: Object.freeze(" +
                        services.dump(-1, ' ', true) + ")});";
}

void run_app() {
  shell::Builder builder = make_builder();
  shell::AppContext context = build_context_on_thread(&context_thread_body);
  // Tests point a run at their own stand-in services; the shipped program never reads this.
  if (shell::automation_enabled()) apply_service_overrides(context, std::getenv("VLM_SERVICES"));
  auto application = shell::Application::build(std::move(builder), std::move(context), &shell::gtk::make_window_system);
  if (!application) startup_failure("error while running corvane application: " + application.error() + "\n");
  // The application is destroyed explicitly because std::exit does not run destructors of local
  // objects.
  int code = application.value()->run();
  application.value().reset();
  std::exit(code);
}

std::string greet(const std::string& name) { return "Hello, " + name + "! You've been greeted from the native side!"; }

void relay_editor_message(shell::App& app, const std::string& msg, const std::optional<std::string>& data) {
  // An ordered-by-key object, so the payload reads {"data":...,"msg":...}.
  shell::Json payload = shell::Json::object();
  payload["msg"] = msg;
  // An absent data argument is sent as JSON null rather than omitted.
  payload["data"] = data ? shell::Json(*data) : shell::Json(nullptr);
  app.emit("corvane_playbar", payload);
}

// A path as the page gave it; a NUL inside would cut it short at the system call.
shell::Result<std::string> path_arg(const shell::Invocation& inv, shell::ArgReader& args) {
  auto path = args.get<std::string>("path");
  if (!args) return shell::err(args.error());
  if (path->find('\0') != std::string::npos)
    return shell::err(shell::invalid_args_text(inv.cmd, "path", "the path holds a NUL character"));
  return std::move(*path);
}

// Runs on a worker; a bad path argument or a failed read rejects the call with that error's text.
void read_file_task(shell::Invocation inv) {
  shell::ArgReader args(inv);
  auto path = path_arg(inv, args);
  if (!path) return inv.responder.reject(path.error());
  auto text = files::read_text_file(path.value());
  if (!text) return inv.responder.reject(text.error());
  inv.responder.resolve(std::move(text.value()));
}

void write_file_task(shell::Invocation inv) {
  shell::ArgReader args(inv);
  auto path = path_arg(inv, args);
  if (!path) return inv.responder.reject(path.error());
  // Read only after the path has passed, so a bad path is the error reported even when content is
  // also missing.
  auto content = args.get<std::string>("content");
  if (!args) return inv.responder.reject(args.error());
  auto written = files::write_text_file(path.value(), *content);
  if (!written) return inv.responder.reject(written.error());
  inv.responder.resolve(nullptr);
}

namespace {

shell::CommandResult greet_command(shell::App&, shell::Invocation& inv) {
  shell::ArgReader args(inv);
  auto name = args.get<std::string>("name");
  if (!args) return shell::err(args.error());
  return greet(*name);
}

shell::CommandResult editor_command(shell::App& app, shell::Invocation& inv) {
  shell::ArgReader args(inv);
  auto msg = args.get<std::string>("msg");
  auto data = args.optional<std::string>("data");
  if (!args) return shell::err(args.error());
  relay_editor_message(app, *msg, *data);
  return nullptr;
}

// File commands run on a worker and answer from there.
template <void (*task)(shell::Invocation)>
shell::CommandResult on_worker(shell::App& app, shell::Invocation& inv) {
  // The invocation, responder included, moves into the task, so the reply comes only from the
  // worker; answered() tells the dispatcher not to reply itself.
  app.spawn([inv = std::move(inv)]() mutable { task(std::move(inv)); });
  return shell::CommandResult::answered();
}

}  // namespace

bool invoke_dispatch(shell::Invocation&& inv) {
  // Built once on first dispatch; C++ makes that static initialisation safe across threads.
  static const shell::CommandTable<shell::App> commands = {
      {"greet", &greet_command},
      {"editor", &editor_command},
      {"read_file", &on_worker<&read_file_task>},
      {"write_file", &on_worker<&write_file_task>},
  };
  return commands.dispatch(*inv.app, inv.cmd, inv);
}

}  // namespace app

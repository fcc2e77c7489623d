#pragma once
// The program's side of the shell: start-up and its own four commands.
#include <functional>
#include <optional>
#include <string>

#include "core/builder.h"
#include "core/invocation.h"

namespace app {

// Builds and runs the application; does not return (the process ends with the event loop).
[[noreturn]] void run_app();

// The builder with the program's eight plugins, in order, and `invoke_dispatch` as its handler.
shell::Builder make_builder();

// Under automation: the addresses of a test's own stand-in services (a JSON object, keys as in the
// installation settings' services, plus updater_endpoints) replace the compiled-in ones.
void apply_service_overrides(shell::AppContext& context, const char* overrides);

// Runs `body` on a thread named "generated corvane context creation" with an 8 MiB stack and
// waits for it. Ends the process with status 101 when the thread cannot start or the body fails.
shell::AppContext build_context_on_thread(const std::function<shell::AppContext()>& body);

// The full name of the current thread as the program gave it (the system keeps only 15 bytes).
const std::string& current_thread_name();

// The handler of the program's own commands; true when the name is one of them.
bool invoke_dispatch(shell::Invocation&& inv);

std::string greet(const std::string& name);
void relay_editor_message(shell::App& app, const std::string& msg, const std::optional<std::string>& data);
void read_file_task(shell::Invocation inv);
void write_file_task(shell::Invocation inv);

}  // namespace app

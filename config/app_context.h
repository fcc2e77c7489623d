#pragma once
#include "core/context.h"

namespace app {

// Assembles the compiled-in application context. Reads no file and no environment variable;
// the result is the same on every run.
shell::AppContext build_app_context();

// The start-up thread's body: builds the context once and hands it back through the join.
shell::AppContext context_thread_body();

}  // namespace app

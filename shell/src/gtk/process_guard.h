#pragma once

namespace shell::gtk {

// Makes sure the web engine's helper processes never outlive the program. The engine's
// processes notice the program's end only on their main thread (a web process busy in a
// script or stuck in its media stack lingers for seconds), and a program that is killed runs
// no clean-up of its own. So a small guard process, forked before the engine starts any
// helper, notes the program's children while it runs and, the moment the program is gone
// (however it ended), ends the web processes among them at once and the others after a short
// grace (the network process may still be writing the page's storage).
//
// `keep_fd` (-1 for none) stays open in the guard until it ends: the program's claim on its data
// folder, which so lasts until the last helper that may write there is gone.
//
// Returns false when the guard could not be started; the program runs all the same.
bool start_process_guard(int keep_fd = -1);

}  // namespace shell::gtk

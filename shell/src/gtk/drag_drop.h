#pragma once
// Files dragged onto a window reach its page as the events "corvane://drag-enter", "-over",
// "-drop" and "-leave", each with {paths, position: {x, y}} (physical pixels inside the window).
// Every dropped file is admitted to the asset scope before the page hears of the drop, so the
// page can load it at once. The web view never sees a file drag, so it cannot navigate to one.
#include <string>
#include <vector>

#include "core/app.h"

namespace shell::gtk {

class Backend;
struct Window;

enum class DragPhase { enter, over, drop, leave };

// The one road from a drag to the page, taken by real drags and by the automation seam alike.
void deliver_drag(App& app, const std::string& window_label, DragPhase phase, const std::vector<std::string>& paths,
                  double x, double y);

// Takes over the file drags of the window's web view.
void watch_file_drops(Backend& backend, Window& window);

// "plugin:automation|simulate_drop" {paths, position, cancel?}: a drag that enters, moves and
// drops the files (or, with cancel, leaves again without dropping).
void add_drag_drop_seams(Backend& backend);

}  // namespace shell::gtk

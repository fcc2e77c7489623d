/*
 * Turns file drags from other programs onto a window's web view into page events, and lets
 * automation fake the same sequence. A Tracker stored on the view follows one drag context. The
 * first motion asks for the URI list, and enter is sent when it arrives; later motions send over
 * when the position changes. A leave waits for idle and is dropped if a drop follows, while the
 * drop's data finishes the drag and sends drop. Data replies are matched to their purpose in the
 * order the requests were made.
 */
#include "gtk/drag_drop.h"

#include <deque>
#include <memory>

#include "core/args.h"
#include "core/media_server.h"
#include "gtk/backend.h"

namespace shell::gtk {

namespace {

// A phase value outside the four gives an empty name.
const char* event_name(DragPhase phase) {
  switch (phase) {
    case DragPhase::enter: return "corvane://drag-enter";
    case DragPhase::over: return "corvane://drag-over";
    case DragPhase::drop: return "corvane://drag-drop";
    case DragPhase::leave: return "corvane://drag-leave";
  }
  return "";
}

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

// A drag of files from another program. Drags that start in our own page (a link or a piece of
// text dragged inside it) stay the web view's.
bool is_file_drag(GdkDragContext* context) {
  // A source widget exists only for drags started inside this program.
  if (gtk_drag_get_source_widget(context)) return false;
  GdkAtom wanted = uri_list_atom();
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == wanted) return true;
  return false;
}

std::vector<std::string> local_paths(GtkSelectionData* data) {
  std::vector<std::string> paths;
  // A negative length means no data came with the selection.
  if (!data || gtk_selection_data_get_length(data) < 0) return paths;
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return paths;
  for (gchar** u = uris; *u; ++u) {
    // Only files of this machine: file: addresses with another host, and web addresses, are no paths.
    if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  return paths;
}

// One window's drag in progress. GTK reports a drop as a leave followed at once by the drop, so
// a leave is held back until the main loop is idle again and dropped when the drop follows.
struct Tracker {
  enum class Want { enter, drop };
  Backend* backend = nullptr;
  std::string label;
  // The drag being followed, held by a reference; a different context means a new drag.
  GdkDragContext* context = nullptr;
  std::deque<Want> wanted;  // what each outstanding data request is for, in request order
  // Set once the enter event has gone out; over and leave are sent only after it.
  bool entered = false;
  // Paths from the enter data, repeated in each over event.
  std::vector<std::string> paths;
  // Last position in physical pixels; reset keeps it, so a leave or drop sent after reset still
  // carries it.
  double x = 0, y = 0;
  // Idle source of a held-back leave, or 0.
  guint pending_leave = 0;

  // Removing a pending idle leave here means it cannot fire on a freed tracker.
  ~Tracker() { reset(); }

  // A leave held back to see whether a motion or drop follows: one did, the drag goes on.
  void cancel_held_leave() {
    if (pending_leave) g_source_remove(pending_leave);
    pending_leave = 0;
  }

  // Forgets the drag: any held leave, the context reference, outstanding requests, the entered
  // state and the paths. The position stays.
  void reset() {
    cancel_held_leave();
    if (context) g_object_unref(context);
    context = nullptr;
    wanted.clear();
    entered = false;
    paths.clear();
  }

  void deliver(DragPhase phase, const std::vector<std::string>& with) {
    deliver_drag(backend->app(), label, phase, with, x, y);
  }

  // Widget coordinates are logical; a scale factor of 2 turns (100, 40) into (200, 80).
  void set_position(GtkWidget* widget, gint wx, gint wy) {
    double scale = gtk_widget_get_scale_factor(widget);
    x = wx * scale;
    y = wy * scale;
  }
};

constexpr const char* tracker_key = "shell-drag-tracker";

Tracker* tracker_of(GtkWidget* widget) {
  return static_cast<Tracker*>(g_object_get_data(G_OBJECT(widget), tracker_key));
}

// A motion for a new context starts over and requests the URI list for the enter. A motion for the
// known context sends over only when entered and the position changed. Returning TRUE after
// accepting as a copy ends the signal, so the web view's own handler does not run for file drags.
gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer) {
  Tracker* t = tracker_of(widget);
  if (!t || !is_file_drag(context)) return FALSE;
  t->cancel_held_leave();
  double old_x = t->x, old_y = t->y;
  if (t->context != context) {
    t->reset();
    t->context = GDK_DRAG_CONTEXT(g_object_ref(context));
    t->set_position(widget, x, y);
    t->wanted.push_back(Tracker::Want::enter);
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
  } else {
    t->set_position(widget, x, y);
    if (t->entered && (t->x != old_x || t->y != old_y)) t->deliver(DragPhase::over, t->paths);
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

// entered is read before reset clears it, so a drag whose enter never went out ends without a
// leave.
gboolean emit_held_leave(gpointer data) {
  auto* t = static_cast<Tracker*>(data);
  t->pending_leave = 0;
  bool entered = t->entered;
  t->reset();
  if (entered) t->deliver(DragPhase::leave, {});
  return G_SOURCE_REMOVE;
}

// Leaves of other contexts go on to the web view. For this one, emission is stopped and a single
// held-back leave is queued at high idle priority.
void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer) {
  Tracker* t = tracker_of(widget);
  if (!t || t->context != context) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  if (!t->pending_leave) t->pending_leave = g_idle_add_full(G_PRIORITY_HIGH_IDLE, emit_held_leave, t, nullptr);
}

// A drop for a context not yet seen (no motion came first) starts fresh. The drop itself is
// reported once its data arrives in on_data.
gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer) {
  Tracker* t = tracker_of(widget);
  if (!t || !is_file_drag(context)) return FALSE;
  t->cancel_held_leave();
  if (t->context != context) {
    t->reset();
    t->context = GDK_DRAG_CONTEXT(g_object_ref(context));
  }
  t->set_position(widget, x, y);
  t->wanted.push_back(Tracker::Want::drop);
  gtk_drag_get_data(widget, context, uri_list_atom(), time);
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time,
             gpointer) {
  Tracker* t = tracker_of(widget);
  // Data not requested here (no outstanding request, or another context) is left for the web view.
  if (!t || t->context != context || t->wanted.empty()) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  // Replies come back in request order, so the front entry says what this one is for: a motion's
  // request followed by a drop's gives [enter, drop].
  Tracker::Want want = t->wanted.front();
  t->wanted.pop_front();
  std::vector<std::string> paths = local_paths(data);
  if (want == Tracker::Want::enter) {
    t->entered = true;
    t->paths = paths;
    t->deliver(DragPhase::enter, paths);
    return;
  }
  // The drop counts as a success only when at least one local path came; the source is never asked
  // to delete the data.
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
  // Reset comes first; deliver still uses the kept position.
  t->reset();
  t->deliver(DragPhase::drop, paths);
}

// Every path must be absolute (start with "/"); an empty list passes.
Result<std::vector<std::string>> seam_paths(ArgReader& args) {
  auto paths = args.get<std::vector<std::string>>("paths");
  if (!args) return err(args.error());
  for (const auto& p : *paths)
    if (p.empty() || p.front() != '/') return err("a dropped file needs an absolute path: " + p);
  return std::move(*paths);
}

}  // namespace

void deliver_drag(App& app, const std::string& window_label, DragPhase phase, const std::vector<std::string>& paths,
                  double x, double y) {
  // Only a drop admits paths; enter and over do not.
  if (phase == DragPhase::drop)
    for (const auto& p : paths) app.admit_asset_path(p);
  app.emit_to(window_label, event_name(phase), Json{{"paths", paths}, {"position", Json{{"x", x}, {"y", y}}}});
}

// The tracker lives as data on the view and is deleted with it, or when the key is set again;
// deletion removes any held leave.
void watch_file_drops(Backend& backend, Window& window) {
  GtkWidget* view = GTK_WIDGET(window.view);
  auto* t = new Tracker();
  t->backend = &backend;
  t->label = window.label;
  g_object_set_data_full(G_OBJECT(view), tracker_key, t, [](gpointer p) { delete static_cast<Tracker*>(p); });
  // Connected before the web view's own handlers run, which they replace for file drags.
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), nullptr);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), nullptr);
}

// Registers two automation commands: simulate_drop, and asset_admitted, which answers whether a
// path has been admitted.
void add_drag_drop_seams(Backend& backend) {
  backend.app().add_automation_command("simulate_drop", [&backend](Invocation&& inv) {
    ArgReader args(inv);
    auto paths = seam_paths(args);
    if (!paths) return inv.responder.reject(paths.error());
    auto position = args.optional<Json>("position");
    auto cancel = args.optional<bool>("cancel");
    if (!args) return inv.responder.reject(args.error());
    double x = 0, y = 0;
    // A missing or non-object position gives (0, 0); a missing x or y gives 0.
    if (*position && (*position)->is_object()) {
      x = (*position)->value("x", 0.0);
      y = (*position)->value("y", 0.0);
    }
    std::string label = inv.window_label;
    if (!backend.window(label)) return inv.responder.reject("window not found");
    App& app = backend.app();
    // The same enter, over, then drop or leave sequence a real drag produces, all through
    // deliver_drag so dropped paths are admitted as for a real drop.
    deliver_drag(app, label, DragPhase::enter, paths.value(), x, y);
    deliver_drag(app, label, DragPhase::over, paths.value(), x, y);
    if (cancel->value_or(false))
      deliver_drag(app, label, DragPhase::leave, {}, x, y);
    else
      deliver_drag(app, label, DragPhase::drop, paths.value(), x, y);
    inv.responder.resolve(nullptr);
  });
  backend.app().add_automation_command("asset_admitted", [&backend](Invocation&& inv) {
    ArgReader args(inv);
    auto path = args.get<std::string>("path");
    if (!args) return inv.responder.reject(args.error());
    inv.responder.resolve(backend.app().asset_path_admitted(*path));
  });
}

}  // namespace shell::gtk

#include "gtk/backend.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <gdk/gdkx.h>

#include "core/assets.h"
#include "core/automation.h"
#include "core/base64.h"
#include "core/call_message.h"
#include "core/media_server.h"
#include "core/startup_probe.h"
#include "core/tls.h"
#include "core/window_module.h"
#include "gtk/application.h"
#include "gtk/bridge_relay_script.h"
#include "gtk/bridge_script.h"
#include "gtk/dialogs.h"
#include "gtk/drag_drop.h"
#include "gtk/process_guard.h"
#include "gtk/rendering.h"
#include "gtk/window_probe.h"

namespace shell::gtk {

namespace {

constexpr const char* scheme = "corvane";
constexpr const char* page_origin = "corvane://localhost";
// The script world of the shell's relay: the one world whose messages reach the native side.
constexpr const char* bridge_world = "corvane-bridge";
// The pages that get the bridge, the relay and the media address: the program's own.
const char* const own_pages[] = {"corvane://localhost/*", nullptr};

// The page's rules (core/page_guard.h): this file only asks them.
const PageGuard& page_guard() {
  static const PageGuard guard(page_origin);
  return guard;
}

bool is_own_page(const char* uri) { return uri && page_guard().is_own_page(uri); }

void log_line(const std::string& text) { std::fprintf(stderr, "shell: %s\n", text.c_str()); }

// Which frame a message came from, as the relay read it there: {origin, main}.
std::optional<CallerFrame> caller_frame(JSCValue* value) {
  if (!jsc_value_object_has_property(value, "frame")) return std::nullopt;
  JSCValue* frame = jsc_value_object_get_property(value, "frame");
  std::optional<CallerFrame> caller;
  if (jsc_value_is_object(frame)) {
    JSCValue* main = jsc_value_object_get_property(frame, "main");
    JSCValue* origin = jsc_value_object_get_property(frame, "origin");
    if (jsc_value_is_boolean(main) && jsc_value_is_string(origin)) {
      char* text = jsc_value_to_string(origin);
      caller = CallerFrame{text, jsc_value_to_boolean(main) != FALSE};
      g_free(text);
    }
    g_object_unref(main);
    g_object_unref(origin);
  }
  g_object_unref(frame);
  return caller;
}

std::string folder_for(const char* base, const std::string& identifier) {
  return (std::filesystem::path(base) / identifier).string();
}

struct PostedFn {
  std::function<void()> fn;
};

gboolean run_posted(gpointer data) {
  static_cast<PostedFn*>(data)->fn();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<PostedFn*>(data); }

// A text property of the page's message; empty when it is missing or not a string.
std::string string_property(JSCValue* value, const char* name) {
  std::string out;
  if (!jsc_value_object_has_property(value, name)) return out;
  JSCValue* v = jsc_value_object_get_property(value, name);
  if (jsc_value_is_string(v)) {
    char* text = jsc_value_to_string(v);
    out = text;
    g_free(text);
  }
  g_object_unref(v);
  return out;
}

// Turns the page's message {cmd, args} or {cmd, bytes64, headers} into an invocation body.
Result<InvokeBody> read_body(JSCValue* value) {
  if (jsc_value_object_has_property(value, "bytes64")) {
    std::string headers;
    if (jsc_value_object_has_property(value, "headers")) {
      JSCValue* h = jsc_value_object_get_property(value, "headers");
      if (char* json = jsc_value_to_json(h, 0)) {
        headers = json;
        g_free(json);
      }
      g_object_unref(h);
    }
    return read_call_bytes(string_property(value, "bytes64"), headers);
  }
  return read_call_args(string_property(value, "args"));
}

// Answers the page's promise with {ok: json-text} or {err: text}; bytes go as {"__bytes": base64}
// inside the JSON text, which the page's bridge revives as a Uint8Array.
void answer(JSCContext* ctx, WebKitScriptMessageReply* reply, Reply r) {
  JSCValue* obj = jsc_value_new_object(ctx, nullptr, nullptr);
  JSCValue* field = nullptr;
  const char* key = "ok";
  switch (r.kind) {
    case Reply::Kind::json: {
      std::string text = r.value.dump(-1, ' ', false, Json::error_handler_t::replace);
      field = jsc_value_new_string(ctx, text.c_str());
      break;
    }
    case Reply::Kind::bytes: {
      // A typed array does not survive the reply (the page gets a plain object of indexes), so
      // bytes go back as base64 in the JSON reply; the page's bridge revives them as a Uint8Array.
      std::string text = bytes_to_json(r.bytes).dump();
      field = jsc_value_new_string(ctx, text.c_str());
      break;
    }
    case Reply::Kind::error:
      key = "err";
      field = jsc_value_new_string(ctx, r.error.c_str());
      break;
  }
  jsc_value_object_set_property(obj, key, field);
  webkit_script_message_reply_return_value(reply, obj);
  g_object_unref(field);
  g_object_unref(obj);
}

}  // namespace

Backend::Backend(App& app) : app_(app), main_thread_(std::this_thread::get_id()) {}

Backend::~Backend() {
  for (auto& [_, w] : windows_)
    if (w->widget) gtk_widget_destroy(w->widget);
  windows_.clear();
  if (content_) g_object_unref(content_);
  if (context_) g_object_unref(context_);
  if (loop_) g_main_loop_unref(loop_);
}

Result<void> Backend::init() {
  // Before the engine can start a helper process, and before the display is opened.
  start_process_guard(app_.instance() ? app_.instance()->lock_fd() : -1);
  if (!gtk_init_check(nullptr, nullptr)) return err("failed to initialize GTK: cannot open display");
  // The name the desktop gives a window that has no title of its own (a dialog the page opens
  // without one): the product title, not the program file's name.
  g_set_application_name(app_.context().config.product_name.c_str());
  automation_ = automation_enabled();
  software_gl_ = software_gl_only();
  const std::string& id = app_.context().config.identifier;
  std::string data_dir = folder_for(g_get_user_data_dir(), id);
  std::string cache_dir = folder_for(g_get_user_cache_dir(), id);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                   "base-cache-directory", cache_dir.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  if (!context_) return err("failed to create the web context");

  webkit_web_context_register_uri_scheme(context_, scheme, &Backend::on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  // The media server's byte channel answers this page and no other.
  app_.media_server().set_page_origin(page_origin);
  tls_trust_ = ExtraCaTrust::create(extra_ca_files(app_.context(), app_.automation()));

  if (automation_) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(&Backend::on_automation_started), this);
  }

  content_ = webkit_user_content_manager_new();
  // The program's own page in the main frame alone gets the bridge and the media address; the
  // native side is reached only from the relay's own world, which no page script can enter and
  // which exists in no other frame or page.
  std::string scripts = std::string(bridge_script()) + "\n" + app_.plugin_init_scripts();
  if (!app_.context().page_script.empty()) scripts += "\n" + app_.context().page_script;
  WebKitUserScript* user_script =
      webkit_user_script_new(scripts.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, own_pages, nullptr);
  webkit_user_content_manager_add_script(content_, user_script);
  webkit_user_script_unref(user_script);
  std::string relay(bridge_relay_script());
  WebKitUserScript* relay_script =
      webkit_user_script_new_for_world(relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, bridge_world, own_pages, nullptr);
  webkit_user_content_manager_add_script(content_, relay_script);
  webkit_user_script_unref(relay_script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, "corvane", bridge_world);
  if (automation_) {
    add_drag_drop_seams(*this);
    add_window_probe_seam(*this);
  }
  g_signal_connect(content_, "script-message-with-reply-received::corvane", G_CALLBACK(&Backend::on_script_message),
                   this);
  if (startup_probe_enabled()) {
    // Start-up measurement: the page names the moments it reaches ("first-script" from the
    // script below, later ones from the page's own code); the named one ends the run.
    WebKitUserScript* first = webkit_user_script_new(
        "window.webkit.messageHandlers.startupProbe.postMessage('first-script');", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, first);
    webkit_user_script_unref(first);
    webkit_user_content_manager_register_script_message_handler(content_, "startupProbe");
    g_signal_connect(content_, "script-message-received::startupProbe",
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
                       JSCValue* value = webkit_javascript_result_get_js_value(result);
                       if (!jsc_value_is_string(value)) return;
                       char* name = jsc_value_to_string(value);
                       startup_probe_reached(name);
                       g_free(name);
                     }),
                     nullptr);
  }
  loop_ = g_main_loop_new(nullptr, FALSE);
  return ok();
}

// The top-level window: title, size and its limits, decorations, the program's icon.
GtkWidget* Backend::make_toplevel(const WindowConfig& config) {
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!widget) return nullptr;
  GtkWindow* win = GTK_WINDOW(widget);
  gtk_window_set_title(win, config.title.c_str());
  gtk_window_set_default_size(win, static_cast<int>(config.width), static_cast<int>(config.height));
  gtk_window_set_resizable(win, config.resizable);
  gtk_window_set_decorated(win, config.decorations);
  if (config.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  if (config.min_width || config.min_height || config.max_width || config.max_height) {
    GdkGeometry geometry{};
    int hints = 0;
    if (config.min_width || config.min_height) {
      geometry.min_width = static_cast<int>(config.min_width.value_or(0));
      geometry.min_height = static_cast<int>(config.min_height.value_or(0));
      hints |= GDK_HINT_MIN_SIZE;
    }
    if (config.max_width || config.max_height) {
      geometry.max_width = static_cast<int>(config.max_width.value_or(G_MAXSHORT));
      geometry.max_height = static_cast<int>(config.max_height.value_or(G_MAXSHORT));
      hints |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(win, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  }
  const auto& icon = app_.context().default_window_icon;
  if (icon.size() == 32 * 32 * 4) {
    GBytes* bytes = g_bytes_new_static(icon.data(), icon.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
    gtk_window_set_icon(win, pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(bytes);
  }
  return widget;
}

// What the page may do in the web view: media without a gesture, capture, the clipboard.
WebKitSettings* Backend::view_settings() const {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_mediasource(settings, TRUE);
  webkit_settings_set_enable_webaudio(settings, TRUE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, automation_);
  if (software_gl_)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (const char* mock = std::getenv("SHELL_MOCK_CAPTURE"); mock && std::string_view(mock) == "1")
    webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
  return settings;
}

// The web view of a window, on the program's context and content manager, autoplay allowed.
WebKitWebView* Backend::make_view() const {
  WebKitSettings* settings = view_settings();
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                            content_, "settings", settings, "website-policies", policies,
                                            "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
  g_object_unref(policies);
  g_object_unref(settings);
  return view;
}

// The window's and the view's signals: closing, state, permissions, the page's file chooser,
// loads and their failures, navigation policy, dropped files.
void Backend::connect_window_signals(Window& w, bool drag_drop) {
  g_signal_connect(w.widget, "delete-event", G_CALLBACK(&Backend::on_delete_event), this);
  g_signal_connect(w.widget, "window-state-event",
                   G_CALLBACK(+[](GtkWidget* widget, GdkEventWindowState* e, gpointer self) -> gboolean {
                     if (Window* w = static_cast<Backend*>(self)->window_of(widget)) {
                       w->fullscreen = e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
                       w->maximized = e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
                       w->focused = e->new_window_state & GDK_WINDOW_STATE_FOCUSED;
                     }
                     return FALSE;
                   }),
                   this);
  g_signal_connect(w.view, "close", G_CALLBACK(&Backend::on_view_close), this);
  g_signal_connect(w.view, "permission-request", G_CALLBACK(&Backend::on_permission_request), this);
  g_signal_connect(w.view, "run-file-chooser",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitFileChooserRequest* request, gpointer self) -> gboolean {
                     auto* b = static_cast<Backend*>(self);
                     Window* w = b->window_of_view(view);
                     run_page_file_chooser(w ? GTK_WINDOW(w->widget) : nullptr, b->app_.context().config.product_name,
                                           request);
                     return TRUE;
                   }),
                   this);
  g_signal_connect(w.view, "load-changed", G_CALLBACK(&Backend::on_load_changed), this);
  g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(&Backend::on_web_process_terminated), this);
  // A load the window could not make (a refused address, a scheme the engine has no handler
  // for) leaves the page as it was: no error page takes its place.
  g_signal_connect(w.view, "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) -> gboolean {
                     if (is_own_page(uri)) return FALSE;
                     const bool stopped = g_error_matches(error, WEBKIT_POLICY_ERROR,
                                                          WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
                     if (auto line = page_guard().failed_load(uri ? uri : "", error ? error->message : "", stopped))
                       log_line(*line);
                     return TRUE;
                   }),
                   nullptr);
  // After the certificate probe, which never decides.
  if (tls_trust_) tls_trust_->watch(w.view);
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(&Backend::on_decide_policy), this);
  if (drag_drop) watch_file_drops(*this, w);
}

Result<void> Backend::create_window(const WindowConfig& config) {
  auto w = std::make_unique<Window>(config.label, config);
  w->widget = make_toplevel(config);
  if (!w->widget) return err("failed to create the window " + config.label);
  GtkWindow* win = GTK_WINDOW(w->widget);
  w->view = make_view();
  if (!w->view) return err("failed to create the web view of window " + config.label);
  gtk_container_add(GTK_CONTAINER(w->widget), GTK_WIDGET(w->view));
  connect_window_signals(*w, config.drag_drop_enabled);
  std::string url = page_guard().page_address(config.url);
  Window* raw = w.get();
  windows_[config.label] = std::move(w);
  if (config.fullscreen) gtk_window_fullscreen(win);
  if (config.always_on_top) gtk_window_set_keep_above(win, TRUE);
  raw->always_on_top = config.always_on_top;
  if (startup_probe_enabled())
    g_signal_connect(raw->widget, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                       startup_probe_reached("window-shown");
                       return FALSE;
                     }),
                     nullptr);
  webkit_web_view_load_uri(raw->view, url.c_str());
  if (config.visible) gtk_widget_show_all(raw->widget);
  return ok();
}

int Backend::run() {
  if (!windows_.empty()) g_main_loop_run(loop_);
  return exit_code_;
}

bool Backend::take_hand_over(const std::vector<std::string>& paths) {
  if (!loop_ || !g_main_loop_is_running(loop_)) return false;
  Window* w = window("main");
  if (!w && !windows_.empty()) w = windows_.begin()->second.get();
  if (!w || w->destroying) return false;
  GtkWindow* win = GTK_WINDOW(w->widget);
  // With the X server's time, which window managers that refuse to let a window steal the
  // focus accept as the user's own request.
  GdkWindow* gdk_window = gtk_widget_get_window(w->widget);
  if (gdk_window && GDK_IS_X11_WINDOW(gdk_window))
    gtk_window_present_with_time(win, gdk_x11_get_server_time(gdk_window));
  else
    gtk_window_present(win);
  if (!paths.empty()) {
    // Taken as a drop in the middle of the page, so that the page handles the files as dropped ones.
    const double x = gtk_widget_get_allocated_width(w->widget) / 2.0 * gtk_widget_get_scale_factor(w->widget);
    const double y = gtk_widget_get_allocated_height(w->widget) / 2.0 * gtk_widget_get_scale_factor(w->widget);
    deliver_drag(app_, w->label, DragPhase::enter, paths, x, y);
    deliver_drag(app_, w->label, DragPhase::over, paths, x, y);
    deliver_drag(app_, w->label, DragPhase::drop, paths, x, y);
  }
  return true;
}

void Backend::quit(int code) {
  exit_code_ = code;
  if (loop_ && g_main_loop_is_running(loop_)) g_main_loop_quit(loop_);
}

void Backend::post_main(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new PostedFn{std::move(fn)}, free_posted);
}

void Backend::eval_script(const std::string& window_label, const std::string& script) {
  auto it = windows_.find(window_label);
  if (it == windows_.end() || !it->second->view) return;
  webkit_web_view_evaluate_javascript(it->second->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

std::vector<std::string> Backend::window_labels() const {
  std::vector<std::string> out;
  for (auto& [label, _] : windows_) out.push_back(label);
  return out;
}

Window* Backend::window(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

Window* Backend::window_of(GtkWidget* widget) {
  for (auto& [_, w] : windows_)
    if (w->widget == widget) return w.get();
  return nullptr;
}

Window* Backend::window_of_view(WebKitWebView* view) {
  for (auto& [_, w] : windows_)
    if (w->view == view) return w.get();
  return nullptr;
}

void Backend::destroy_window(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end() || it->second->destroying) return;
  it->second->destroying = true;
  app_.events().forget_window(label);
  GtkWidget* widget = it->second->widget;
  windows_.erase(it);
  gtk_widget_destroy(widget);
  // The application exits when its last window has closed.
  if (windows_.empty()) quit(0);
}

namespace {

struct CloseAsk {
  Backend* backend;
  std::string label;
  unsigned ask;
};

// The page ran a script sent after the request, so it has had the request too.
void on_close_heard(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<CloseAsk> ask(static_cast<CloseAsk*>(data));
  if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr))
    g_object_unref(v);
  Window* w = ask->backend->window(ask->label);
  if (w && w->close_asks == ask->ask) w->close_unheard_since.reset();
}

}  // namespace

gboolean Backend::on_delete_event(GtkWidget* widget, GdkEvent*, gpointer self) {
  auto* b = static_cast<Backend*>(self);
  Window* w = b->window_of(widget);
  if (!w) return TRUE;
  const std::string label = w->label;
  const gint64 now = g_get_monotonic_time();
  // A close from the window manager is the page's to allow, unless the page stopped hearing.
  if (close_unasked(w->close_unheard_since, now)) {
    log_line("the page of window " + label + " did not hear the request to close; the window closes");
    b->destroy_window(label);
    return TRUE;
  }
  request_window_close(b->app_, *b, label);
  // Closed at once (nothing on the page guards it), or a request already waits to be heard.
  w = b->window(label);
  if (!w || w->destroying || w->close_unheard_since) return TRUE;
  w->close_unheard_since = now;
  webkit_web_view_evaluate_javascript(w->view, "0", -1, nullptr, nullptr, nullptr, &on_close_heard,
                                      new CloseAsk{b, label, ++w->close_asks});
  return TRUE;
}

void Backend::on_view_close(WebKitWebView* view, gpointer self) {
  auto* b = static_cast<Backend*>(self);
  if (Window* w = b->window_of_view(view)) b->destroy_window(w->label);
}

void Backend::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* b = static_cast<Backend*>(self);
  Window* w = b->window_of_view(view);
  if (!w) return;
  if (event == WEBKIT_LOAD_FINISHED && w->reloading) {
    w->reloading = false;
    std::fprintf(stderr, "shell: the page of window %s is back\n", w->label.c_str());
  }
  // A new document replaces the old one (a load that was refused never gets here): nothing
  // that the old page held outlives it.
  if (event == WEBKIT_LOAD_COMMITTED) b->app_.page_closed(w->label);
}

gboolean Backend::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
  // The engine names the main frame only once its document arrives; where any frame is about
  // to go is asked before the request goes out.
  std::optional<std::string> refused;
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    refused = page_guard().refuse_main_document(uri ? uri : "");
  } else if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION ||
             type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (uri) refused = page_guard().refuse_navigation(uri);
  }
  if (!refused) return FALSE;
  log_line(*refused);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void Backend::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self) {
  auto* b = static_cast<Backend*>(self);
  Window* w = b->window_of_view(view);
  if (!w || w->destroying) return;
  const PageEnd why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? PageEnd::crashed
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? PageEnd::out_of_memory
                                                                           : PageEnd::ended;
  b->app_.page_closed(w->label);
  const std::string said(page_end_text(why));
  if (!w->crash_budget.take_reload(g_get_monotonic_time())) {
    log_line("the web process of window " + w->label + " ended (" + said + ") again; the page is not reloaded");
    return;
  }
  log_line("the web process of window " + w->label + " ended (" + said + "); reloading the page");
  w->reloading = true;
  // The page learns from its address what happened, and tells the user.
  webkit_web_view_load_uri(view, page_guard().restart_address(w->config.url, why).c_str());
}

gboolean Backend::on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  std::optional<MediaRequest> media;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* m = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    media = MediaRequest{.audio = webkit_user_media_permission_is_for_audio_device(m) != FALSE,
                         .video = webkit_user_media_permission_is_for_video_device(m) != FALSE,
                         .display = webkit_user_media_permission_is_for_display_device(m) != FALSE};
  }
  const char* page = webkit_web_view_get_uri(view);
  if (page_guard().grant_permission(page ? page : "", media))
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

WebKitWebView* Backend::on_automation_create_view(WebKitAutomationSession*, gpointer self) {
  auto* b = static_cast<Backend*>(self);
  Window* w = b->window("main");
  if (!w && !b->windows_.empty()) w = b->windows_.begin()->second.get();
  return w ? w->view : nullptr;
}

void Backend::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  auto* b = static_cast<Backend*>(self);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, b->app_.context().package.program_name.c_str());
  const auto& v = b->app_.context().package.version;
  webkit_application_info_set_version(info, v.major, v.minor, v.patch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&Backend::on_automation_create_view), self);
}

void Backend::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* b = static_cast<Backend*>(self);
  const AssetTable* table = b->app_.context().assets;
  const char* path = webkit_uri_scheme_request_get_path(request);
  Result<ServedAsset> served = table ? serve_asset(*table, path ? path : "/") : Result<ServedAsset>(err("no assets"));
  if (!served) {
    GError* error = g_error_new_literal(g_quark_from_static_string("corvane-asset"), 404, served.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* owned = new std::vector<unsigned char>(std::move(served.value().bytes));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::vector<unsigned char>*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, served.value().mime_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  // The page's own fetch sees the type only through the response headers.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", served.value().mime_type.c_str());
  soup_message_headers_replace(headers, "Access-Control-Allow-Origin", page_origin);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean Backend::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self) {
  auto* b = static_cast<Backend*>(self);
  // The content manager is shared by every window; the window is the one whose page is running script.
  Window* w = b->window("main");
  JSCContext* ctx = jsc_value_get_context(value);
  if (!w || !jsc_value_is_object(value)) {
    answer(ctx, reply, Reply{Reply::Kind::error, nullptr, {}, "the call is not a command"});
    return TRUE;
  }
  // The frame the message came from, and the page the window shows now.
  const char* shown = webkit_web_view_get_uri(w->view);
  if (!page_guard().may_call_native(caller_frame(value), shown ? shown : "")) {
    answer(ctx, reply, Reply{Reply::Kind::error, nullptr, {}, std::string(kNotOwnPage)});
    return TRUE;
  }
  b->handle_message(*w, value, reply);
  return TRUE;
}

void Backend::handle_message(Window& w, JSCValue* value, WebKitScriptMessageReply* reply) {
  JSCContext* ctx = jsc_value_get_context(value);
  g_object_ref(ctx);
  webkit_script_message_reply_ref(reply);
  Responder responder([this, ctx, reply](Reply r) {
    auto finish = [ctx, reply, r = std::move(r)]() mutable {
      answer(ctx, reply, std::move(r));
      webkit_script_message_reply_unref(reply);
      g_object_unref(ctx);
    };
    if (on_main_thread())
      finish();
    else
      post_main(std::move(finish));
  });

  // The name is read with its length: a NUL inside it must not cut it short.
  JSCValue* cmd_value = jsc_value_object_get_property(value, "cmd");
  GBytes* cmd = jsc_value_is_string(cmd_value) ? jsc_value_to_string_as_bytes(cmd_value) : nullptr;
  g_object_unref(cmd_value);
  if (!cmd) {
    responder.reject("the call names no command");
    return;
  }
  Invocation inv;
  gsize cmd_size = 0;
  const auto* cmd_data = static_cast<const char*>(g_bytes_get_data(cmd, &cmd_size));
  inv.cmd.assign(cmd_data ? cmd_data : "", cmd_size);
  g_bytes_unref(cmd);
  if (auto name = check_command_name(inv.cmd); !name) {
    responder.reject(name.error());
    return;
  }
  auto body = read_body(value);
  if (!body) {
    responder.reject(body.error());
    return;
  }
  inv.body = std::move(body.value());
  inv.responder = responder;
  inv.window_label = w.label;
  inv.page = app_.messages().page_of(w.label);
  inv.local_origin = true;  // checked by on_script_message
  app_.handle_ipc(std::move(inv));
}

std::unique_ptr<WindowSystem> make_window_system(App& app) { return std::make_unique<Backend>(app); }

}  // namespace shell::gtk

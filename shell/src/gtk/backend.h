/*
 * Declares the GTK backend's per-window state and the Backend that serves as both the window
 * system and the desktop services. Backend owns every Window in windows_, keyed by label, plus the
 * web context and content manager that all views share. init must finish before create_window, and
 * run blocks in the GLib main loop until quit stops it. Window keeps flags that GTK signals or
 * setters update, so is_fullscreen, is_maximized and is_always_on_top answer from them without
 * asking the display.
 */
#pragma once
// Internal to the GTK backend: one window with its web view, and the platform services.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/app.h"
#include "core/desktop.h"
#include "core/page_guard.h"
#include "core/window_system.h"
#include "gtk/global_keys.h"
#include "gtk/tls_trust.h"

namespace shell::gtk {

struct Window final : NativeWindow {
  using NativeWindow::NativeWindow;

  GtkWidget* widget = nullptr;
  WebKitWebView* view = nullptr;
  bool fullscreen = false;
  bool always_on_top = false;
  bool maximized = false;
  bool focused = false;
  // Set by destroy_window just before the entry is erased, so a second call for the same label
  // returns at once; hand-over, close requests and web process ends skip a window with it set.
  bool destroying = false;
  // The reloads left for the page after its web process ends.
  CrashBudget crash_budget;
  // Set when the page is reloaded after its web process ended; the first finished load clears it
  // and logs that the page is back.
  bool reloading = false;  // after its web process ended, until the page is back
  // When the page was sent the close request it has not yet shown it heard, and the count of
  // such requests.
  std::optional<gint64> close_unheard_since;
  // Incremented for each probe script sent after a close request; only the answer carrying the
  // current count clears close_unheard_since, so a late answer to an older probe cannot.
  unsigned close_asks = 0;

  // NativeWindow (window.cpp)
  void set_title(const std::string& title) override;
  std::string title() const override;
  void set_fullscreen(bool on) override;
  bool is_fullscreen() const override { return fullscreen; }
  void set_always_on_top(bool on) override;
  bool is_always_on_top() const override { return always_on_top; }
  void set_maximized(bool on) override;
  bool is_maximized() const override { return maximized; }
  bool is_minimized() const override;
  bool is_focused() const override;
  bool is_visible() const override;
  bool is_decorated() const override;
  bool is_resizable() const override;
  bool is_enabled() const override;
  PixelSize inner_size() const override;
  PixelSize outer_size() const override;
  PixelPoint position() const override;
  double scale_factor() const override;
  bool prefers_dark_theme() const override;
  std::optional<MonitorInfo> monitor() const override;
  PixelPoint cursor_position() const override;
  void toggle_devtools() override;

 private:
  GtkWindow* gtk() const;
};

class Backend final : public WindowSystem, public Desktop {
 public:
  explicit Backend(App& app);
  ~Backend() override;

  // WindowSystem
  Result<void> init() override;
  Result<void> create_window(const WindowConfig& config) override;
  Window* window(const std::string& label) override;
  void destroy_window(const std::string& label) override;
  int run() override;
  bool take_hand_over(const std::vector<std::string>& paths) override;

  // Stores the code that run returns and stops the main loop only if it is running.
  void quit(int code);

  // Platform
  void post_main(std::function<void()> fn) override;
  // Compares with the thread that constructed the Backend; the responder in handle_message answers
  // directly when this holds and otherwise posts the answer through post_main.
  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  void eval_script(const std::string& window_label, const std::string& script) override;
  std::vector<std::string> window_labels() const override;
  void exit(int code) override { quit(code); }
  Desktop* desktop() override { return this; }

  // Desktop (dialogs.cpp, global_keys.cpp, launcher.cpp)
  void show_file_dialog(const std::string& window_label, const FileDialogRequest& request,
                        FileDialogDone done) override;
  void show_message_dialog(const std::string& window_label, const MessageDialogRequest& request,
                           std::function<void(bool)> done) override;
  Result<void> grab_global_key(std::uint32_t id, const KeyChord& chord) override;
  void release_global_key(std::uint32_t id) override;
  void set_global_key_listener(std::function<void(std::uint32_t, bool)> listener) override;
  void open_uri(const std::string& uri, const std::optional<std::string>& with, LaunchDone done) override;
  void reveal_files(const std::vector<std::string>& paths, LaunchDone done) override;

  App& app() { return app_; }
  bool automation() const { return automation_; }

 private:
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer self);
  static gboolean on_delete_event(GtkWidget* widget, GdkEvent*, gpointer self);
  static void on_view_close(WebKitWebView* view, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self);

  GtkWidget* make_toplevel(const WindowConfig& config);
  WebKitSettings* view_settings() const;
  WebKitWebView* make_view() const;
  void connect_window_signals(Window& w, bool drag_drop);
  // Holds references on the script context and the reply until the responder answers, so a command
  // may finish later or on another thread.
  void handle_message(Window& w, JSCValue* value, WebKitScriptMessageReply* reply);
  Window* window_of(GtkWidget* widget);
  Window* window_of_view(WebKitWebView* view);

  App& app_;
  std::thread::id main_thread_;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  // Ordered by label, so when no window is labelled "main", hand-over and automation fall back to
  // the alphabetically first label; destroy_window quits with 0 once this is empty.
  std::map<std::string, std::unique_ptr<Window>> windows_;
  GMainLoop* loop_ = nullptr;
  int exit_code_ = 0;
  bool automation_ = false;
  // The machine's OpenGL is the software rasteriser: pages are drawn on the CPU (gtk/rendering.h).
  bool software_gl_ = false;
  std::unique_ptr<GlobalKeys> global_keys_;
  std::unique_ptr<ExtraCaTrust> tls_trust_;
};

}  // namespace shell::gtk

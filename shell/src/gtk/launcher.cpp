// The backend's half of the opener: addresses and files handed to the desktop through GIO.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <filesystem>
#include <set>

#include "gtk/backend.h"

namespace shell::gtk {

namespace {

using Done = Desktop::LaunchDone;

void launch_uri(const std::string& uri, const std::optional<std::string>& with, Done done);

struct Launch {
  std::string uri;
  Done done;
  GList uris{};  // the one-entry list handed to an application launch; lives until it finishes
};

std::string take_message(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// xdg-open, running for one address: it answers once it has exited, or once it has run so long
// that what it started must be the handler itself (on desktops without a launcher service it
// waits for the browser it ran).
struct XdgOpen {
  Done done;
  std::string gio_error;
  guint bound = 0;  // the timeout source of the bound, while it waits
  bool answered = false;

  void answer(Result<void> r) {
    if (answered) return;
    answered = true;
    done(std::move(r));
  }
};

constexpr guint xdg_open_bound_ms = 15000;

// Without a configured handler GIO gives up; xdg-open knows the desktop's own settings. Its exit
// status says whether anything took the address (3: no tool for it, 4: the action failed).
void try_xdg_open(const std::string& uri, Done done, std::string gio_error) {
  const gchar* argv[] = {"xdg-open", uri.c_str(), nullptr};
  GPid pid = 0;
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                              G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                     nullptr, nullptr, &pid, &error)) {
    g_clear_error(&error);
    return done(err(gio_error));
  }
  auto* run = new XdgOpen{std::move(done), std::move(gio_error)};
  // The watch owns the record: it fires once, when the child has exited, whatever the bound did.
  g_child_watch_add_full(
      G_PRIORITY_DEFAULT, pid,
      [](GPid child, gint status, gpointer data) {
        auto* run = static_cast<XdgOpen*>(data);
        g_spawn_close_pid(child);
        if (run->bound) g_source_remove(run->bound);
        run->bound = 0;
        GError* failed = nullptr;
        if (g_spawn_check_wait_status(status, &failed))
          run->answer(ok());
        else
          run->answer(err(run->gio_error + "; xdg-open: " + take_message(failed)));
      },
      run, [](gpointer data) { delete static_cast<XdgOpen*>(data); });
  run->bound = g_timeout_add(
      xdg_open_bound_ms,
      [](gpointer data) -> gboolean {
        auto* run = static_cast<XdgOpen*>(data);
        run->bound = 0;
        run->answer(ok());
        return G_SOURCE_REMOVE;
      },
      run);
}

void on_default_launched(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Launch> launch(static_cast<Launch*>(data));
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri_finish(result, &error)) return launch->done(ok());
  try_xdg_open(launch->uri, std::move(launch->done), take_message(error));
}

void on_app_launched(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Launch> launch(static_cast<Launch*>(data));
  GError* error = nullptr;
  if (g_app_info_launch_uris_finish(G_APP_INFO(source), result, &error)) return launch->done(ok());
  launch->done(err(take_message(error)));
}

void open_folders(std::vector<std::string> folders, Done done, std::string first_error) {
  if (folders.empty()) return done(first_error.empty() ? Result<void>(ok()) : Result<void>(err(first_error)));
  std::string folder = folders.back();
  folders.pop_back();
  gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
  if (!uri) return open_folders(std::move(folders), std::move(done), "cannot name the folder " + folder);
  std::string text = uri;
  g_free(uri);
  launch_uri(text, std::nullopt,
             [folders = std::move(folders), done = std::move(done), first_error](Result<void> r) mutable {
               if (!r && first_error.empty()) first_error = r.error();
               open_folders(std::move(folders), std::move(done), first_error);
             });
}

struct Reveal {
  std::vector<std::string> paths;
  Done done;
};

void fall_back_to_folders(std::unique_ptr<Reveal> reveal) {
  std::set<std::string> parents;
  for (const auto& p : reveal->paths) parents.insert(std::filesystem::path(p).parent_path().string());
  open_folders(std::vector<std::string>(parents.begin(), parents.end()), std::move(reveal->done), {});
}

void on_show_items(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) {
    g_variant_unref(reply);
    return reveal->done(ok());
  }
  g_error_free(error);
  fall_back_to_folders(std::move(reveal));
}

void on_session_bus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (!bus) {
    g_error_free(error);
    return fall_back_to_folders(std::move(reveal));
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const auto& p : reveal->paths) {
    if (gchar* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr)) {
      g_variant_builder_add(&uris, "s", uri);
      g_free(uri);
    }
  }
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_show_items, reveal.release());
  g_object_unref(bus);
}

void launch_uri(const std::string& uri, const std::optional<std::string>& with, Done done) {
  if (!with) {
    g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, on_default_launched,
                                            new Launch{uri, std::move(done)});
    return;
  }
  std::string id = with->ends_with(".desktop") ? *with : *with + ".desktop";
  // Only installed applications: a page cannot name an arbitrary program to run.
  GDesktopAppInfo* app = id.find('/') == std::string::npos ? g_desktop_app_info_new(id.c_str()) : nullptr;
  if (!app) return done(err("no installed application is called " + *with));
  auto* launch = new Launch{uri, std::move(done)};
  launch->uris.data = launch->uri.data();
  g_app_info_launch_uris_async(G_APP_INFO(app), &launch->uris, nullptr, nullptr, on_app_launched, launch);
  g_object_unref(app);
}

}  // namespace

void Backend::open_uri(const std::string& uri, const std::optional<std::string>& with, LaunchDone done) {
  launch_uri(uri, with, std::move(done));
}

void Backend::reveal_files(const std::vector<std::string>& paths, LaunchDone done) {
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_session_bus, new Reveal{paths, std::move(done)});
}

}  // namespace shell::gtk

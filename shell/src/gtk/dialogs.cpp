/*
 * Shows the file choosers and message boxes the desktop interface asks for, and hands each answer
 * to a callback once the dialog is gone. Open and folder requests use a native chooser. Save
 * requests use a toolkit chooser dialog instead, so a missing extension can be added from the
 * chosen filter: the response is stopped and the dialog is accepted again from idle. Each dialog
 * carries a heap record (PendingChooser, PendingSave, PendingBox) through its signal handlers, and
 * the handler that gives the final answer frees it. An answer of nullopt means the user gave no
 * files.
 */
#include "gtk/dialogs.h"

#include <cctype>
#include <filesystem>
#include <memory>

#include "gtk/backend.h"

namespace shell::gtk {

namespace {

// One open chooser's state, created in show_file_dialog and freed by on_chooser_response.
struct PendingChooser {
  // The reference returned by gtk_file_chooser_native_new, dropped only after the dialog is
  // destroyed.
  GtkFileChooserNative* native;
  Desktop::FileDialogDone done;
};

// Any response but accept, such as cancel or closing the window, leaves paths as nullopt; an
// accept with nothing selected gives an empty list. Each name from the toolkit's list is copied
// and freed, then the list itself is freed.
void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Owning the record here frees it when this handler returns, after done has run.
  std::unique_ptr<PendingChooser> pending(static_cast<PendingChooser*>(data));
  std::optional<std::vector<std::string>> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    paths.emplace();
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* n = names; n; n = n->next) {
      paths->emplace_back(static_cast<char*>(n->data));
      g_free(n->data);
    }
    g_slist_free(names);
  }
  // The answer may start another dialog; this one is finished first.
  gtk_native_dialog_destroy(dialog);
  // Balances the reference kept in PendingChooser; nothing else releases the native chooser.
  g_object_unref(pending->native);
  pending->done(std::move(paths));
}

// Picks where the chooser opens from request.default_path. An existing folder becomes the current
// folder. An absolute path opens in its parent when that exists, and selects the file when it
// exists. Otherwise a save dialog gets the last component as its name. Example: saving to a
// missing "/home/u/new.txt" opens /home/u with "new.txt" typed in. A relative "notes.txt" only
// fills the name, and does nothing for an open dialog.
void apply_default_path(GtkFileChooser* chooser, const FileDialogRequest& request) {
  if (!request.default_path) return;
  namespace fs = std::filesystem;
  // Filesystem errors are collected here, not thrown: a path that cannot be checked counts as
  // neither a folder nor an existing file.
  std::error_code ec;
  fs::path path(*request.default_path);
  if (fs::is_directory(path, ec)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    return;
  }
  bool save = request.kind == FileDialogRequest::Kind::save;
  if (path.is_absolute()) {
    if (fs::is_directory(path.parent_path(), ec))
      gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
    if (fs::exists(path, ec)) {
      gtk_file_chooser_set_filename(chooser, path.c_str());
      return;
    }
  }
  if (save && !path.filename().empty()) gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
}

// A save dialog answers with the name the file will have: when the name typed has no extension
// the dialog offers, the chosen filter's is added, and the dialog itself then asks about a file
// of that name before it closes. A native chooser closes before the page could add anything,
// so this one is a chooser dialog of the toolkit's own, whose answer can wait.
struct PendingSave {
  Desktop::FileDialogDone done;
  // A copy of the request's filters, because the record outlives the request; chosen_filter reads
  // it index by index alongside gtk_filters.
  std::vector<FileFilter> filters;
  std::vector<GtkFileFilter*> gtk_filters;  // owned by the chooser, in the order of `filters`
};

// Maps the chooser's current filter back to the request's filter by pointer identity. Gives
// nullptr when no filter is chosen or the chosen one was not added in show_save_dialog.
const FileFilter* chosen_filter(GtkFileChooser* chooser, const PendingSave& pending) {
  GtkFileFilter* chosen = gtk_file_chooser_get_filter(chooser);
  for (size_t i = 0; i < pending.gtk_filters.size(); ++i)
    if (pending.gtk_filters[i] == chosen) return &pending.filters[i];
  return nullptr;
}

// Idle callback that presses the dialog's accept button after the stopped response emission is
// over. The completed name then goes through the toolkit's normal accept path, overwrite question
// included. It drops the reference taken when it was scheduled and runs only once.
gboolean accept_again(gpointer dialog) {
  GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  if (button) gtk_widget_activate(button);
  g_object_unref(dialog);
  return G_SOURCE_REMOVE;
}

// Runs on each response of the save dialog. When the typed name still lacks an extension, the
// answer is put off and the record kept. Otherwise the dialog is destroyed, the record freed and
// done called. Example: "/home/u/report" with a "txt" filter chosen becomes "report.txt" and is
// accepted again; on that second pass the name already has a filter's extension, so
// "/home/u/report.txt" is the answer.
void on_save_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingSave*>(data);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  std::optional<std::vector<std::string>> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    gchar* file = gtk_file_chooser_get_filename(chooser);
    // A null filename becomes empty, which below counts as no answer.
    std::string path = file ? file : "";
    g_free(file);
    namespace fs = std::filesystem;
    fs::path typed(path);
    std::string name = typed.filename().string();
    std::string completed = save_name_with_extension(name, pending->filters, chosen_filter(chooser, *pending));
    if (!path.empty() && completed != name) {
      // Not answered yet: the completed name goes into the dialog, which is accepted again and
      // asks, as for any name, whether an existing file of that name may be replaced.
      g_signal_stop_emission_by_name(dialog, "response");
      // The folder is set back to the typed one so the completed name stays in the folder the user
      // chose.
      gtk_file_chooser_set_current_folder(chooser, typed.parent_path().c_str());
      gtk_file_chooser_set_current_name(chooser, completed.c_str());
      // The extra reference keeps the dialog alive until accept_again runs.
      g_idle_add(accept_again, g_object_ref(dialog));
      return;
    }
    // An accept that yields no filename gives nullopt, the same as cancel.
    if (!path.empty()) paths.emplace(std::vector<std::string>{path});
  }
  // Only the final answer frees the record; the postponed path above keeps it for the second
  // accept and for on_confirm_overwrite.
  std::unique_ptr<PendingSave> owned(pending);
  // As in on_chooser_response, the dialog is gone before the callback runs.
  gtk_widget_destroy(GTK_WIDGET(dialog));
  owned->done(std::move(paths));
}

void show_save_dialog(GtkWindow* parent, const FileDialogRequest& request, Desktop::FileDialogDone done);

}  // namespace

// The extension is the text after the last dot, and a name whose only dot comes first (".profile")
// has none. "photo.JPG" with a filter listing "jpg" comes back unchanged. "archive.tar", with no
// filter listing "tar" and "txt" chosen, becomes "archive.tar.txt". "report." becomes "report.txt"
// with no doubled dot. An empty name comes back as is.
std::string save_name_with_extension(const std::string& name, const std::vector<FileFilter>& filters,
                                     const FileFilter* chosen) {
  // Each byte goes to tolower through unsigned char, so negative char values never reach it.
  auto lower = [](std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  auto dot = name.rfind('.');
  std::string typed = dot == std::string::npos || dot == 0 ? "" : lower(name.substr(dot + 1));
  if (!typed.empty())
    for (const auto& f : filters)
      for (const auto& ext : f.extensions)
        if (lower(ext) == typed) return name;
  // Nothing is added when the chosen filter has no extensions or its first one is "*" (any file).
  if (!chosen || chosen->extensions.empty() || chosen->extensions.front() == "*" || name.empty()) return name;
  return name + (name.back() == '.' ? "" : ".") + chosen->extensions.front();
}

// Builds a toolkit glob for one extension that matches either case of each letter: "mp3" gives
// "*.[mM][pP]3", and "*" alone gives "*", every file.
std::string extension_pattern(const std::string& extension) {
  if (extension == "*") return "*";
  std::string pattern = "*.";
  for (unsigned char c : extension) {
    if (std::isalpha(c)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(c));
      pattern += static_cast<char>(std::toupper(c));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      // Taken literally, not as part of a pattern.
      pattern += '[';
      pattern += static_cast<char>(c);
      pattern += ']';
    } else {
      // Digits, dots and other bytes go in unchanged.
      pattern += static_cast<char>(c);
    }
  }
  return pattern;
}

namespace {

// The toolkit asks about the name as typed. A name that still takes the chosen filter's
// extension is not the file that will be written: the question is left to the second accept,
// which asks about the completed name.
GtkFileChooserConfirmation on_confirm_overwrite(GtkFileChooser* chooser, gpointer data) {
  const auto* pending = static_cast<const PendingSave*>(data);
  gchar* file = gtk_file_chooser_get_filename(chooser);
  std::string name = file ? std::filesystem::path(file).filename().string() : "";
  g_free(file);
  // The same completion test on_save_response makes: if it would change the name, the name shown
  // is not the final one.
  bool completes =
      !name.empty() && save_name_with_extension(name, pending->filters, chosen_filter(chooser, *pending)) != name;
  // ACCEPT_FILENAME skips the toolkit's question for now; CONFIRM lets it ask as usual.
  return completes ? GTK_FILE_CHOOSER_CONFIRMATION_ACCEPT_FILENAME : GTK_FILE_CHOOSER_CONFIRMATION_CONFIRM;
}

// Builds and shows the save dialog and returns at once; the answer comes through on_save_response.
void show_save_dialog(GtkWindow* parent, const FileDialogRequest& request, Desktop::FileDialogDone done) {
  // Without a title or button labels of the page's own, GTK's translated defaults apply.
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      request.title ? request.title->c_str() : nullptr, parent, GTK_FILE_CHOOSER_ACTION_SAVE,
      g_dgettext("gtk30", "_Cancel"), GTK_RESPONSE_CANCEL, g_dgettext("gtk30", "_Save"), GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  // With accept as the default response, Enter in the name field counts as pressing Save.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  // Makes the toolkit emit confirm-overwrite, which on_confirm_overwrite answers.
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  // The one record shared by both signal handlers below; on_save_response frees it at the final
  // answer.
  auto* pending = new PendingSave{std::move(done), request.filters, {}};
  for (const auto& f : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, extension_pattern(ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    // Kept in request order so chosen_filter can pair each index with filters.
    pending->gtk_filters.push_back(filter);
  }
  apply_default_path(chooser, request);
  g_signal_connect(dialog, "confirm-overwrite", G_CALLBACK(on_confirm_overwrite), pending);
  g_signal_connect(dialog, "response", G_CALLBACK(on_save_response), pending);
  gtk_widget_show(dialog);
}

}  // namespace

// Save requests go to show_save_dialog. Other requests open a native chooser, for files or, with
// request.directory, for a folder, allowing several choices when request.multiple asks for it.
// done moves into the heap record that on_chooser_response frees.
void show_file_dialog(GtkWindow* parent, const FileDialogRequest& request, Desktop::FileDialogDone done) {
  bool save = request.kind == FileDialogRequest::Kind::save;
  if (save) return show_save_dialog(parent, request, std::move(done));
  GtkFileChooserAction action = save                ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
  // Without a title or button labels of the page's own, GTK's translated defaults apply.
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(request.title ? request.title->c_str() : nullptr, parent, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (!save) gtk_file_chooser_set_select_multiple(chooser, request.multiple);
  // Folder choosers get no file filters.
  if (!request.directory) {
    for (const auto& f : request.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, extension_pattern(ext).c_str());
      gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
  }
  apply_default_path(chooser, request);
  // The record is created only after the chooser is set up, right before the handler that frees it
  // is connected.
  auto* pending = new PendingChooser{native, std::move(done)};
  g_signal_connect(native, "response", G_CALLBACK(on_chooser_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

// Passes on only the title and whether several files may be chosen. The request keeps a reference
// until the callback runs. The callback selects the chosen files, or cancels when there are none,
// and then drops that reference.
void run_page_file_chooser(GtkWindow* parent, const std::string& title, WebKitFileChooserRequest* request) {
  FileDialogRequest chooser;
  chooser.title = title;
  chooser.multiple = webkit_file_chooser_request_get_select_multiple(request);
  g_object_ref(request);
  show_file_dialog(parent, chooser, [request](std::optional<std::vector<std::string>> paths) {
    if (paths && !paths->empty()) {
      std::vector<const gchar*> names;
      for (const auto& p : *paths) names.push_back(p.c_str());
      // The engine takes a null-terminated array; the pointers point into paths, which lives for
      // the whole call.
      names.push_back(nullptr);
      webkit_file_chooser_request_select_files(request, names.data());
    } else {
      webkit_file_chooser_request_cancel(request);
    }
    g_object_unref(request);
  });
}

namespace {

// Heap record for one message box, freed by on_box_response.
struct PendingBox {
  std::function<void(bool)> done;
};

void on_box_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PendingBox> pending(static_cast<PendingBox*>(data));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  // True only for OK or Yes; Cancel, No and closing the window give false.
  pending->done(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
}

}  // namespace

// Builds a modal message box that closes along with its parent, with one or two buttons chosen by
// request.buttons. Through done it reports whether the accepting button was pressed.
void show_message_dialog(GtkWindow* parent, const MessageDialogRequest& request, std::function<void(bool)> done) {
  GtkMessageType type = request.kind == MessageDialogRequest::Kind::warning ? GTK_MESSAGE_WARNING
                        : request.kind == MessageDialogRequest::Kind::error ? GTK_MESSAGE_ERROR
                                                                            : GTK_MESSAGE_INFO;
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             type, GTK_BUTTONS_NONE, "%s", request.message.c_str());
  if (request.title) gtk_window_set_title(GTK_WINDOW(dialog), request.title->c_str());
  // A label of the page's own that is missing or empty falls back to the English default given.
  auto label = [](const std::optional<std::string>& own, const char* fallback) {
    return own && !own->empty() ? own->c_str() : fallback;
  };
  using Buttons = MessageDialogRequest::Buttons;
  // The response Enter gives: OK, or Yes for yes/no boxes.
  gint accept = GTK_RESPONSE_OK;
  switch (request.buttons) {
    case Buttons::ok: gtk_dialog_add_button(GTK_DIALOG(dialog), label(request.ok_label, "Ok"), GTK_RESPONSE_OK); break;
    case Buttons::ok_cancel:
      gtk_dialog_add_button(GTK_DIALOG(dialog), label(request.cancel_label, "Cancel"), GTK_RESPONSE_CANCEL);
      gtk_dialog_add_button(GTK_DIALOG(dialog), label(request.ok_label, "Ok"), GTK_RESPONSE_OK);
      break;
    case Buttons::yes_no:
      gtk_dialog_add_button(GTK_DIALOG(dialog), label(request.cancel_label, "No"), GTK_RESPONSE_NO);
      gtk_dialog_add_button(GTK_DIALOG(dialog), label(request.ok_label, "Yes"), GTK_RESPONSE_YES);
      accept = GTK_RESPONSE_YES;
      break;
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), accept);
  g_signal_connect(dialog, "response", G_CALLBACK(on_box_response), new PendingBox{std::move(done)});
  gtk_widget_show(dialog);
}

}  // namespace shell::gtk

// The backend's half of the desktop interface: dialogs modal to the named window.

namespace shell::gtk {

namespace {
// A window that is missing or has no widget gives no parent, so the dialog opens on its own.
GtkWindow* parent_of(Backend& backend, const std::string& label) {
  Window* w = backend.window(label);
  return w && w->widget ? GTK_WINDOW(w->widget) : nullptr;
}
}  // namespace

void Backend::show_file_dialog(const std::string& window_label, const FileDialogRequest& request, FileDialogDone done) {
  gtk::show_file_dialog(parent_of(*this, window_label), request, std::move(done));
}

void Backend::show_message_dialog(const std::string& window_label, const MessageDialogRequest& request,
                                  std::function<void(bool)> done) {
  gtk::show_message_dialog(parent_of(*this, window_label), request, std::move(done));
}

}  // namespace shell::gtk

#pragma once
// What the dialog, global-shortcut and opener plugins need from the desktop: native file choosers
// and message boxes modal to a window, system-wide key grabs, and handing addresses and files to
// the programs that open them. The window-system backend
// hands it out through `Platform::desktop()`; plugins find it with `desktop_of(app)`, so they compile and
// test without a display (a test platform may implement it with fakes).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace shell {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; "*" for any file
};

struct FileDialogRequest {
  enum class Kind { open, save };
  Kind kind = Kind::open;
  std::optional<std::string> title;
  std::vector<FileFilter> filters;
  bool multiple = false;   // open only
  bool directory = false;  // open only: pick folders instead of files
  std::optional<std::string> default_path;
};

struct MessageDialogRequest {
  enum class Kind { info, warning, error };
  enum class Buttons { ok, ok_cancel, yes_no };
  std::string message;
  std::optional<std::string> title;
  Kind kind = Kind::info;
  Buttons buttons = Buttons::ok;
  std::optional<std::string> ok_label;
  std::optional<std::string> cancel_label;
};

// Key modifiers of a global shortcut.
enum KeyModifier : unsigned {
  mod_shift = 1u << 0,
  mod_control = 1u << 1,
  mod_alt = 1u << 2,
  mod_super = 1u << 3,
};

// A key as a physical key code name ("KeyK", "Digit1", "F10", "ArrowUp", "NumpadAdd") with its
// modifiers.
struct KeyChord {
  unsigned modifiers = 0;
  std::string code;
  bool operator==(const KeyChord&) const = default;
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  // Shows a file chooser modal to the window and returns at once; `done` runs later on the main
  // thread with the chosen paths, or std::nullopt when the user cancelled. Main thread only.
  using FileDialogDone = std::function<void(std::optional<std::vector<std::string>>)>;
  virtual void show_file_dialog(const std::string& window_label, const FileDialogRequest& request,
                                FileDialogDone done) = 0;
  // Shows a message box modal to the window; `done` gets true for the accepting button (Ok, Yes)
  // and false for the other one or a box closed without an answer. Main thread only.
  virtual void show_message_dialog(const std::string& window_label, const MessageDialogRequest& request,
                                   std::function<void(bool)> done) = 0;

  // System-wide keys: a grab holds the chord for this program whichever window has the focus.
  // Fails with a readable text when the display cannot grab keys or another program holds it.
  virtual Result<void> grab_global_key(std::uint32_t id, const KeyChord& chord) = 0;
  virtual void release_global_key(std::uint32_t id) = 0;
  // Receives every press (true) and release (false) of a grabbed chord, on the main thread.
  virtual void set_global_key_listener(std::function<void(std::uint32_t id, bool pressed)> listener) = 0;

  // Opens `uri` with its default handler (the browser for web addresses, the mail program for
  // mailto:), or with the installed application `with` names (its desktop entry id, with or
  // without ".desktop"). Main thread; `done` runs later on it.
  using LaunchDone = std::function<void(Result<void>)>;
  virtual void open_uri(const std::string& uri, const std::optional<std::string>& with, LaunchDone done) = 0;
  // Shows the files selected in the file manager; where no file manager answers, opens the folders
  // that hold them. Main thread; `done` runs later on it.
  virtual void reveal_files(const std::vector<std::string>& paths, LaunchDone done) = 0;
};

// The desktop of the application's platform; null where it has none.
class App;
Desktop* desktop_of(const App& app);

}  // namespace shell

#pragma once
// The page guard: the rules the window's web view is held to, decided apart from any web
// engine. A backend turns its engine's signals into these questions and does what the answers
// say, so that every backend keeps the same rules without copying them:
//
// - where the main frame and the frames inside it may go: the main frame stays on the
//   program's own page; no frame loads a local file or a plain http address (any process of
//   this machine can answer one, and the engine ends the web process when a page it loaded
//   is sent on to a local file);
// - who gets a capture device: the program's own page, the microphone alone;
// - who may call the native side: the program's own page, from its main frame;
// - how often a page that takes its web process down is brought back, and what the page is
//   told when it is;
// - how long a request to close may go unheard before the window closes unasked;
// - what a logged address may show: its scheme and host, never a user name, a path, a query.
//
// Everything here is a pure function of its arguments, but for the reload budget, a small value a
// backend keeps per window; times are the backend's monotonic clock in microseconds.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

// Why a web process went away.
enum class PageEnd { crashed, out_of_memory, ended };

// The capture devices a permission request asks for; a request for anything else (the
// position, notifications and the like) comes with none (an empty optional).
struct MediaRequest {
  bool audio = false;
  bool video = false;
  bool display = false;
};

// The frame a message to the native side came from, as the shell's own script world read it
// there: its origin and whether it is the main frame.
struct CallerFrame {
  std::string origin;
  bool main = false;
};

// The text a caller sees when it may not reach the native side.
inline constexpr std::string_view kNotOwnPage = "not allowed: only the program's own page may call the native side";

class PageGuard {
 public:
  // `page_origin`: the origin the program's own page is served from ("scheme://host").
  explicit PageGuard(std::string page_origin);

  const std::string& page_origin() const { return origin_; }
  // The address of the page at `page_path` (relative to the origin).
  std::string page_address(std::string_view page_path) const;
  // An address of the program's own page (its origin followed by a path).
  bool is_own_page(std::string_view uri) const;

  // The main frame or a frame is about to go to `uri` (asked for, or followed from a link; an
  // engine need not say which frame): empty when it may, else the line the log gives the
  // refusal.
  std::optional<std::string> refuse_navigation(std::string_view uri) const;
  // A document arrived for the main frame from `uri`: empty when the window may show it.
  std::optional<std::string> refuse_main_document(std::string_view uri) const;
  // A load of the main frame failed with the engine's `reason`: the line the log gives it;
  // empty when the log has nothing to add (the guard stopped it and has said so already).
  std::optional<std::string> failed_load(std::string_view uri, std::string_view reason, bool stopped_by_guard) const;

  // The page shown at `page_uri` asks for a capture device (`media`) or another permission.
  bool grant_permission(std::string_view page_uri, std::optional<MediaRequest> media) const;

  // A message reached the native side from `caller` (empty when the message named no frame
  // the shell's own script could read) while the window shows `shown_uri`.
  bool may_call_native(const std::optional<CallerFrame>& caller, std::string_view shown_uri) const;

  // The address that brings the page at `page_path` back after its web process went away:
  // the page reads from it what happened, to tell the user.
  std::string restart_address(std::string_view page_path, PageEnd why) const;

 private:
  std::string origin_;
};

// What a web process's end is called in the log ("it crashed", ...).
std::string_view page_end_text(PageEnd why);

// The reloads that bring back a page whose web process went away: at most kReloads within a
// minute from the first of them, so that a page which takes its web process down at every start
// is not brought back for ever.
class CrashBudget {
 public:
  static constexpr int kReloads = 5;
  static constexpr std::int64_t kWindowMicros = 60'000'000;

  // The web process went away at `now`: whether the page is to be loaded again.
  bool take_reload(std::int64_t now);

 private:
  std::optional<std::int64_t> window_start_;
  int ends_ = 0;
};

// A request to close is the page's to answer, but a page stuck in a script never hears it: once
// a request has gone unheard this long, the next one closes the window unasked.
inline constexpr std::int64_t kCloseHeardWithinMicros = 5'000'000;

// A request to close arrives at `now`; `unheard_since` is when the page was sent the oldest
// request it has not yet shown it heard (empty: none waits).
bool close_unasked(std::optional<std::int64_t> unheard_since, std::int64_t now);

// An address as the log may show it: the scheme and host (with port) of a hierarchical
// address, the scheme alone of any other; never the user name or password, the path, the query
// or the fragment, which may carry names and keys; control characters never reach the log.
std::string address_for_log(std::string_view uri);

}  // namespace shell

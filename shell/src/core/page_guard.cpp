/*
 * Implements the guard's rules as plain string tests on addresses. scheme_of reads and lower-cases
 * a scheme, and is_own_page checks for the origin followed by "/"; the refusal, permission and
 * native-call answers are built on these two tests. address_for_log reduces any address to its
 * scheme and authority, and every refusal line passes the address through it. CrashBudget holds
 * the only state: a counting window that starts again once more than kWindowMicros have passed
 * since it began.
 */
#include "core/page_guard.h"

#include <algorithm>
#include <cctype>

namespace shell {

namespace {

// The scheme of an address, lower-cased; empty when it has none (RFC 3986: a letter, then
// letters, digits, "+", "-" and ".", then ":").
std::string scheme_of(std::string_view uri) {
  auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(uri[0]))) return {};
  std::string out;
  for (char c : uri.substr(0, colon)) {
    auto u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '+' && c != '-' && c != '.') return {};
    out += static_cast<char>(std::tolower(u));
  }
  return out;
}

constexpr std::string_view kLocalFileRefused = "refused to load a local file in the web view";

}  // namespace

PageGuard::PageGuard(std::string page_origin) : origin_(std::move(page_origin)) {}

std::string PageGuard::page_address(std::string_view page_path) const { return origin_ + "/" + std::string(page_path); }

bool PageGuard::is_own_page(std::string_view uri) const {
  return uri.size() > origin_.size() && uri.substr(0, origin_.size()) == origin_ && uri[origin_.size()] == '/';
}

std::optional<std::string> PageGuard::refuse_navigation(std::string_view uri) const {
  const std::string scheme = scheme_of(uri);
  // Only the file and http schemes are refused here; https, blob and any other scheme pass this
  // check.
  if (scheme == "file") return std::string(kLocalFileRefused);
  if (scheme == "http") return "the web view loads no plain http address; refused " + address_for_log(uri);
  return std::nullopt;
}

std::optional<std::string> PageGuard::refuse_main_document(std::string_view uri) const {
  if (is_own_page(uri)) return std::nullopt;
  return "the window stays on the program's page; refused " + address_for_log(uri);
}

std::optional<std::string> PageGuard::failed_load(std::string_view uri, std::string_view reason,
                                                  bool stopped_by_guard) const {
  // A load the guard stopped has already been logged by its refusal, so nothing more is logged.
  if (stopped_by_guard) return std::nullopt;
  return "the window stays on the program's page; " + address_for_log(uri) + " could not be loaded (" +
         std::string(reason.empty() ? "failed" : reason) + ")";
}

bool PageGuard::grant_permission(std::string_view page_uri, std::optional<MediaRequest> media) const {
  // The microphone is the one device the program uses, and only its own page may have it
  // (frames of other origins cannot ask: the page grants them no microphone).
  return is_own_page(page_uri) && media && media->audio && !media->video && !media->display;
}

bool PageGuard::may_call_native(const std::optional<CallerFrame>& caller, std::string_view shown_uri) const {
  return caller && caller->main && caller->origin == origin_ && is_own_page(shown_uri);
}

std::string PageGuard::restart_address(std::string_view page_path, PageEnd why) const {
  const char* name = why == PageEnd::crashed ? "crashed" : why == PageEnd::out_of_memory ? "memory" : "ended";
  // "index.html" becomes ORIGIN/index.html?restarted=crashed, while "index.html?a=1" gets
  // "&restarted=memory" appended instead.
  const char join = page_path.find('?') == std::string_view::npos ? '?' : '&';
  return page_address(page_path) + join + "restarted=" + name;
}

std::string_view page_end_text(PageEnd why) {
  switch (why) {
    case PageEnd::crashed: return "it crashed";
    case PageEnd::out_of_memory: return "it exceeded its memory limit";
    case PageEnd::ended: break;
  }
  return "it was ended";
}

bool CrashBudget::take_reload(std::int64_t now) {
  // A window starts at the first end, or at the first end more than 60 s after the window began.
  // The sixth end inside one window returns false, and so does every later end until a new window
  // starts.
  if (!window_start_ || now - *window_start_ > kWindowMicros) {
    window_start_ = now;
    ends_ = 0;
  }
  return ++ends_ <= kReloads;
}

bool close_unasked(std::optional<std::int64_t> unheard_since, std::int64_t now) {
  // A request left unheard for exactly 5 s already counts, because the test is >=.
  return unheard_since && now - *unheard_since >= kCloseHeardWithinMicros;
}

std::string address_for_log(std::string_view uri) {
  const std::string scheme = scheme_of(uri);
  if (scheme.empty()) return "an address without a scheme";
  std::string out = scheme + ":";
  // Lower-casing keeps the length, so scheme.size() + 1 skips exactly the original scheme and its
  // colon.
  std::string_view rest = uri.substr(scheme.size() + 1);
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
    // rfind takes the last "@", so the user information is dropped even when it contains "@":
    // "a@b@host" leaves "host".
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    out += "//";
    out += authority;
  }
  // A host cannot hold them; a crafted address must not write lines of its own into the log.
  std::replace_if(
      out.begin(), out.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }, '?');
  return out;
}

}  // namespace shell

#include "core/page_guard.h"

#include <gtest/gtest.h>

using shell::CallerFrame;
using shell::CrashBudget;
using shell::MediaRequest;
using shell::PageEnd;
using shell::PageGuard;

namespace {

const PageGuard guard("corvane://localhost");
constexpr std::int64_t kSecond = 1'000'000;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Where the window and its frames may go

TEST(PageGuard, NoFrameGoesToALocalFileOrAPlainHttpAddress) {
  struct Case {
    const char* uri;
    const char* refusal;  // nullptr: allowed
  } cases[] = {
      {"corvane://localhost/index.html", nullptr},
      {"https://open.example.com/connect/qrconnect?appid=1", nullptr},
      {"about:blank", nullptr},
      {"blob:corvane://localhost/6f1c", nullptr},
      {"data:text/html,<p>x</p>", nullptr},
      {"file:///etc/passwd", "refused to load a local file in the web view"},
      {"FILE:///etc/passwd", "refused to load a local file in the web view"},
      {"file:relative", "refused to load a local file in the web view"},
      {"http://127.0.0.1:8080/to-file?k=1", "the web view loads no plain http address; refused http://127.0.0.1:8080"},
      {"HTTP://user:secret@example.com/a", "the web view loads no plain http address; refused http://example.com"},
      // Only the scheme counts: names that merely begin like one are other schemes.
      {"https://file/etc", nullptr},
      {"httpx://example.com/", nullptr},
      {"files:///x", nullptr},
  };
  for (const auto& c : cases) {
    auto refused = guard.refuse_navigation(c.uri);
    if (c.refusal)
      EXPECT_EQ(refused.value_or("(allowed)"), c.refusal) << c.uri;
    else
      EXPECT_FALSE(refused) << c.uri << ": " << *refused;
  }
}

TEST(PageGuard, TheMainFrameShowsOnlyTheProgramsOwnPage) {
  struct Case {
    const char* uri;
    bool shown;
  } cases[] = {
      {"corvane://localhost/index.html", true},
      {"corvane://localhost/index.html?restarted=crashed", true},
      {"corvane://localhost/", true},
      {"corvane://localhost", false},
      {"corvane://localhost.example.com/index.html", false},
      {"corvane://localhostx/index.html", false},
      {"corvane://other/index.html", false},
      {"https://example.com/page", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(!guard.refuse_main_document(c.uri), c.shown) << c.uri;
  EXPECT_EQ(guard.refuse_main_document("https://127.0.0.1:4443/page?redirected").value(),
            "the window stays on the program's page; refused https://127.0.0.1:4443");
}

TEST(PageGuard, AFailedLoadIsLoggedUnlessTheGuardStoppedIt) {
  EXPECT_EQ(guard.failed_load("https://a.example/x?key=1", "Cannot resolve", false).value(),
            "the window stays on the program's page; https://a.example could not be loaded (Cannot resolve)");
  EXPECT_EQ(guard.failed_load("mailto:a@b.c", "", false).value(),
            "the window stays on the program's page; mailto: could not be loaded (failed)");
  EXPECT_FALSE(guard.failed_load("https://a.example/x", "Frame load was interrupted", true));
}

// ---------------------------------------------------------------------------------------------
// Devices and the native side

TEST(PageGuard, OnlyTheProgramsPageGetsTheMicrophoneAndNothingElse) {
  struct Case {
    const char* page;
    std::optional<MediaRequest> media;
    bool granted;
  } cases[] = {
      {"corvane://localhost/index.html", MediaRequest{.audio = true}, true},
      {"corvane://localhost/index.html", MediaRequest{.audio = true, .video = true}, false},
      {"corvane://localhost/index.html", MediaRequest{.video = true}, false},
      {"corvane://localhost/index.html", MediaRequest{.audio = true, .display = true}, false},
      {"corvane://localhost/index.html", MediaRequest{}, false},
      {"corvane://localhost/index.html", std::nullopt, false},  // the position, notifications, ...
      {"https://example.com/", MediaRequest{.audio = true}, false},
      {"", MediaRequest{.audio = true}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(guard.grant_permission(c.page, c.media), c.granted)
        << c.page << (c.media ? "" : " (no capture device)") << (c.media && c.media->video ? " video" : "")
        << (c.media && c.media->display ? " display" : "");
  }
}

TEST(PageGuard, OnlyTheProgramsOwnMainFrameMayCallTheNativeSide) {
  struct Case {
    std::optional<CallerFrame> caller;
    const char* shown;
    bool allowed;
  } cases[] = {
      {CallerFrame{"corvane://localhost", true}, "corvane://localhost/index.html", true},
      {CallerFrame{"corvane://localhost", false}, "corvane://localhost/index.html", false},  // a frame of the page
      {CallerFrame{"https://example.com", true}, "corvane://localhost/index.html", false},
      {CallerFrame{"corvane://localhost.evil", true}, "corvane://localhost/index.html", false},
      {CallerFrame{"", true}, "corvane://localhost/index.html", false},
      {std::nullopt, "corvane://localhost/index.html", false},  // a message naming no frame
      // The window has left the page (the script that posted ran before the move).
      {CallerFrame{"corvane://localhost", true}, "https://example.com/", false},
      {CallerFrame{"corvane://localhost", true}, "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(guard.may_call_native(c.caller, c.shown), c.allowed)
        << (c.caller ? c.caller->origin + (c.caller->main ? " (main)" : " (frame)") : "no frame") << " showing "
        << c.shown;
}

// ---------------------------------------------------------------------------------------------
// A page whose web process went away

TEST(PageGuard, TheRestartAddressTellsThePageWhatHappened) {
  EXPECT_EQ(guard.restart_address("index.html", PageEnd::crashed), "corvane://localhost/index.html?restarted=crashed");
  EXPECT_EQ(guard.restart_address("index.html", PageEnd::out_of_memory),
            "corvane://localhost/index.html?restarted=memory");
  EXPECT_EQ(guard.restart_address("index.html?x=1", PageEnd::ended),
            "corvane://localhost/index.html?x=1&restarted=ended");
  EXPECT_TRUE(guard.is_own_page(guard.restart_address("index.html", PageEnd::crashed)));
  EXPECT_EQ(shell::page_end_text(PageEnd::out_of_memory), "it exceeded its memory limit");
}

TEST(CrashBudget, FiveReloadsAMinuteFromTheFirstEnd) {
  struct Case {
    const char* what;
    std::vector<double> ends;  // seconds
    std::vector<bool> reloaded;
  } cases[] = {
      {"five quick ends are all reloaded, the sixth is not", {0, 1, 2, 3, 4, 5}, {true, true, true, true, true, false}},
      {"and none after it within the minute",
       {0, 1, 2, 3, 4, 5, 30, 60},
       {true, true, true, true, true, false, false, false}},
      {"the minute counts from its first end", {0, 1, 2, 3, 4, 60.5, 61}, {true, true, true, true, true, true, true}},
      {"an end a minute later starts a new count",
       {0, 10, 20, 30, 40, 61, 62, 63, 64, 65},
       {true, true, true, true, true, true, true, true, true, true}},
      {"the sixth end exactly a minute after the first is still within it",
       {0, 1, 2, 3, 4, 60},
       {true, true, true, true, true, false}},
      {"a clock that starts at zero is no special case", {1000, 1001}, {true, true}},
  };
  for (const auto& c : cases) {
    CrashBudget budget;
    std::vector<bool> got;
    for (double at : c.ends) got.push_back(budget.take_reload(static_cast<std::int64_t>(at * kSecond)));
    EXPECT_EQ(got, c.reloaded) << c.what;
  }
}

TEST(CloseRequest, AnUnheardRequestClosesTheWindowAfterFiveSeconds) {
  struct Case {
    std::optional<double> unheard_since;  // seconds
    double now;
    bool closes;
  } cases[] = {
      {std::nullopt, 100, false},  // nothing waits: the page is asked
      {100, 100, false},          {100, 104.999, false}, {100, 105, true},
      {100, 160, true},           {0, 5, true},  // the clock's zero is a real time
  };
  for (const auto& c : cases) {
    std::optional<std::int64_t> since;
    if (c.unheard_since) since = static_cast<std::int64_t>(*c.unheard_since * kSecond);
    EXPECT_EQ(shell::close_unasked(since, static_cast<std::int64_t>(c.now * kSecond)), c.closes)
        << (c.unheard_since ? std::to_string(*c.unheard_since) : "none") << " -> " << c.now;
  }
}

// ---------------------------------------------------------------------------------------------
// The log

TEST(AddressForLog, KeepsTheSchemeAndHostAndNothingThatNamesAUserOrAPath) {
  struct Case {
    const char* uri;
    const char* logged;
  } cases[] = {
      {"https://example.com/a/b?token=s3cret#frag", "https://example.com"},
      {"https://user:pass@example.com:8443/x", "https://example.com:8443"},
      {"https://a@b@example.com/", "https://example.com"},
      {"http://127.0.0.1:8080?key=1", "http://127.0.0.1:8080"},
      {"https://[::1]:4443/p", "https://[::1]:4443"},
      {"https://example.com#x", "https://example.com"},
      {"https://example.com\\evil.com/path", "https://example.com"},
      {"HTTPS://Example.COM/Path", "https://Example.COM"},
      {"file:///home/alice/Documents/secret.doc", "file://"},
      {"file://alice@host/home/alice/x", "file://host"},
      {"mailto:alice@example.com?attach=/etc/passwd", "mailto:"},
      {"javascript:fetch('//x?'+document.cookie)", "javascript:"},
      {"data:text/html;base64,PHA+", "data:"},
      {"about:blank", "about:"},
      {"https://exa\nmple.com/", "https://exa?mple.com"},
      {"https://a\r\nshell: forged line/", "https://a??shell: forged line"},
      {"/home/alice/x", "an address without a scheme"},
      {"", "an address without a scheme"},
      {":nothing", "an address without a scheme"},
      {"a b:c", "an address without a scheme"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::address_for_log(c.uri), c.logged) << c.uri;
}

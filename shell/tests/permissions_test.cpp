/*
 * Tests the command permission layer from the shipped data down to single checks. parse_capability
 * turns the capability JSON into a ResolvedCapability of allowed and denied grants and numbered
 * command scopes and global scopes. parse_permission_manifests builds CommandPermissions, which
 * maps each command key to the permissions that name it. A PermissionChecker combines these with
 * BaseFolders and answers check_command, path_allowed and url_allowed. The PathScope fixture
 * builds a fresh folder tree with links for each test and deletes it afterwards, and EnvGuard puts
 * environment variables back when a test ends.
 */
#include "core/permissions.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "capabilities.h"

namespace fs = std::filesystem;
using shell::BaseFolders;
using shell::PermissionChecker;
using shell::ResolvedCapability;

namespace {

// A parse failure is recorded with EXPECT, because ASSERT cannot return from a function that
// returns a value. The empty capability returned then makes the later checks fail without
// crashing.
ResolvedCapability shipped_capability() {
  auto cap = shell::parse_capability(app::capability_json());
  EXPECT_TRUE(cap.ok()) << cap.error();
  return cap.ok() ? cap.value() : ResolvedCapability{};
}

// Mirrors shipped_capability: a failed parse is reported and an empty permission map is returned.
shell::CommandPermissions shipped_permissions() {
  auto perms = shell::parse_permission_manifests(app::permission_manifests_json());
  EXPECT_TRUE(perms.ok()) << perms.error();
  return perms.ok() ? perms.value() : shell::CommandPermissions{};
}

// The default BaseFolders is empty, which is enough for checks that do not resolve paths.
PermissionChecker shipped_checker(BaseFolders folders = {}) {
  return PermissionChecker(shipped_capability(), std::move(folders), shipped_permissions());
}

// Takes the text between the 7-character "plugin:" prefix and the '|'. For example,
// "plugin:fs|exists" has its '|' at index 9, so substr(7, 2) gives "fs". The key must start with
// "plugin:".
std::string module_of(const std::string& key) { return key.substr(7, key.find('|') - 7); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// The shipped capability set

TEST(CapabilitySet, GrantsExactlyTheListedCommandsPerModule) {
  auto cap = shipped_capability();
  // 140 is the sum of the per-module counts expected below
  // (5+4+5+22+8+1+11+4+31+5+26+4+4+2+2+4+2).
  EXPECT_EQ(cap.allowed.size(), 140u);
  EXPECT_TRUE(cap.denied.empty());

  std::map<std::string, int> per_module;
  // Every grant in the shipped set is limited to the window labelled "main" and to local pages.
  for (const auto& [key, grants] : cap.allowed) {
    ++per_module[module_of(key)];
    ASSERT_FALSE(grants.empty()) << key;
    for (const auto& g : grants) {
      EXPECT_EQ(g.window_pattern, "main") << key;
      EXPECT_TRUE(g.local_only) << key;
    }
  }
  // Capability keys use bare module names such as "window", while the manifests name core modules
  // "core:window".
  const std::map<std::string, int> expected = {
      {"app", 5},   {"event", 4},   {"image", 5},   {"menu", 22},   {"path", 8},      {"resources", 1},
      {"tray", 11}, {"webview", 4}, {"window", 31}, {"dialog", 5},  {"fs", 26},       {"global-shortcut", 4},
      {"http", 4},  {"opener", 2},  {"process", 2}, {"updater", 4}, {"websocket", 2},
  };
  EXPECT_EQ(per_module, expected);

  // Keys that must be granted, including scope permissions and uncommon commands, which confirm
  // the set is not simply one per module.
  for (const char* key :
       {"plugin:fs|scope-app-index", "plugin:fs|scope-app-recursive", "plugin:app|corvane_version",
        "plugin:window|destroy", "plugin:window|internal_toggle_maximize", "plugin:menu|set_as_windows_menu_for_nsapp",
        "plugin:fs|read_text_file_lines_next", "plugin:updater|download_and_install", "plugin:resources|close"})
    EXPECT_TRUE(cap.allowed.count(key)) << key;
  // Commands that are deliberately left out, even though their modules are granted.
  for (const char* key : {"plugin:fs|size", "plugin:window|set_size", "plugin:window|set_position",
                          "plugin:window|start_dragging", "plugin:window|hide", "plugin:window|set_focus",
                          "plugin:clipboard-manager|read_text", "plugin:opener|open_path"})
    EXPECT_FALSE(cap.allowed.count(key)) << key;
}

TEST(CapabilitySet, ScopesAreAttachedWhereConfigured) {
  auto cap = shipped_capability();
  // The HTTP fetch family: one scope each, any http or https address.
  int n = 1;
  // The four fetch commands take scope ids 1 to 4, in this order, and each id holds the same pair
  // of address patterns.
  for (const char* cmd : {"fetch", "fetch_cancel", "fetch_read_body", "fetch_send"}) {
    const auto& grants = cap.allowed.at(std::string("plugin:http|") + cmd);
    ASSERT_EQ(grants.size(), 1u) << cmd;
    EXPECT_EQ(grants[0].scope, n) << cmd;
    const auto& scope = cap.command_scopes.at(n);
    EXPECT_EQ(scope.allow, (std::vector<nlohmann::json>{{{"url", "https://**"}}, {{"url", "http://**"}}}));
    EXPECT_TRUE(scope.deny.empty());
    ++n;
  }
  // exists: an unscoped grant plus one with scope 5.
  const auto& exists = cap.allowed.at("plugin:fs|exists");
  ASSERT_EQ(exists.size(), 2u);
  // A set is used so the test does not depend on the order of the two grants.
  std::set<std::optional<int>> scopes = {exists[0].scope, exists[1].scope};
  EXPECT_EQ(scopes, (std::set<std::optional<int>>{std::nullopt, 5}));
  EXPECT_EQ(
      cap.command_scopes.at(5).allow,
      (std::vector<nlohmann::json>{{{"path", "$TEMP/*"}}, {{"path", "$APPDATA/*"}}, {{"path", "$APPLOCALDATA/*"}}}));
  // Ids 1 to 5 are the only command scopes, so nothing else carries a scope.
  EXPECT_EQ(cap.command_scopes.size(), 5u);

  std::set<std::string> fs_entries;
  // The fs entries are compared as a set, so their order is free. The opener entries below are
  // compared as a vector, so their order is fixed.
  for (const auto& e : cap.global_scopes.at("fs").allow) fs_entries.insert(e.at("path").get<std::string>());
  EXPECT_EQ(fs_entries, (std::set<std::string>{"$TEMP", "$TEMP/*", "$APPCONFIG", "$APPCONFIG/*", "$APPDATA",
                                               "$APPDATA/*", "$APPLOCALDATA", "$APPLOCALDATA/*", "$APPCACHE",
                                               "$APPCACHE/*", "$APPLOG", "$APPLOG/*"}));
  EXPECT_EQ(cap.global_scopes.at("opener").allow,
            (std::vector<nlohmann::json>{
                {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}}));
  // fs and opener are the only modules with a global scope.
  EXPECT_EQ(cap.global_scopes.size(), 2u);
}

TEST(CapabilitySet, ManifestsCoverEveryModuleAndEveryGrantedKey) {
  auto manifests = nlohmann::json::parse(app::permission_manifests_json());
  std::set<std::string> names;
  // clipboard-manager has a manifest even though none of its commands is granted.
  for (const auto& [name, _] : manifests.items()) names.insert(name);
  EXPECT_EQ(names,
            (std::set<std::string>{"core:app", "core:event", "core:image", "core:menu", "core:path", "core:resources",
                                   "core:tray", "core:webview", "core:window", "dialog", "fs", "global-shortcut",
                                   "http", "opener", "process", "updater", "websocket", "clipboard-manager"}));

  // A misspelt key in the capability would match no command of its module.
  auto perms = shipped_permissions();
  // Each granted key needs at least one permission in the manifests, or a refusal could name none.
  for (const auto& [key, _] : shipped_capability().allowed)
    EXPECT_TRUE(perms.count(key) && !perms.at(key).empty()) << key << " is allowed by no permission";

  // The clipboard module's default permission set is empty, so a default grant would enable
  // nothing.
  EXPECT_TRUE(manifests.at("clipboard-manager").at("permission_sets").at("default").empty());
  // Each id listed in a manifest's default set must name a permission in that same manifest.
  for (const auto& [name, manifest] : manifests.items())
    for (const auto& id : manifest.at("permission_sets").at("default"))
      EXPECT_TRUE(manifest.at("permissions").contains(id.get<std::string>())) << name << " default lists " << id;
}

// ---------------------------------------------------------------------------------------------
// Command checks

TEST(PermissionChecker, CommandGrantsFollowTheSet) {
  auto checker = shipped_checker();
  // One row per call: the command key, the window label, whether the page is local, and the
  // expected result.
  struct Case {
    const char* key;
    const char* window;
    bool local;
    bool allowed;
  } cases[] = {
      {"plugin:fs|write_file", "main", true, true},
      {"plugin:fs|size", "main", true, false},  // the one file-system command left out
      {"plugin:window|set_title", "main", true, true},
      {"plugin:window|destroy", "main", true, true},
      {"plugin:window|set_size", "main", true, false},
      {"plugin:window|set_position", "main", true, false},
      {"plugin:window|start_dragging", "main", true, false},
      {"plugin:clipboard-manager|read_text", "main", true, false},
      {"plugin:event|listen", "other", true, false},
      {"plugin:event|listen", "main2", true, false},
      {"plugin:event|listen", "Main", true, false},
      {"plugin:event|listen", "", true, false},
      {"plugin:event|listen", "main", false, false},  // a remote page in the right window
      {"plugin:nosuch|thing", "main", true, false},
      {"read_file", "main", true, false},  // the native commands never come through here
  };
  // The window label has to equal "main" exactly. Another name, a longer name, different capitals
  // or an empty label is refused, and so is a remote page, because every shipped grant is
  // local-only.
  for (const auto& c : cases) {
    auto r = checker.check_command(c.key, c.window, c.local);
    EXPECT_EQ(r.ok(), c.allowed) << c.key << " from " << c.window << (c.local ? "" : " (remote)");
  }
}

// The refusal text is "module.command not allowed. Permissions associated with this command: "
// followed by the permission names. Core modules get the "core:" prefix, and a command with no
// permission gets "none".
TEST(PermissionChecker, RefusalNamesTheCommandAndItsPermissions) {
  auto checker = shipped_checker();
  auto size = checker.check_command("plugin:fs|size", "main", true);
  ASSERT_FALSE(size.ok());
  EXPECT_EQ(size.error(), "fs.size not allowed. Permissions associated with this command: fs:allow-size");

  auto resize = checker.check_command("plugin:window|set_size", "main", true);
  ASSERT_FALSE(resize.ok());
  EXPECT_EQ(resize.error(),
            "window.set_size not allowed. Permissions associated with this command: core:window:allow-set-size");

  auto unknown = checker.check_command("plugin:nosuch|thing", "main", true);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "nosuch.thing not allowed. Permissions associated with this command: none");
}

// The capability is built inline so that wildcard windows, a non-local grant and a denial can be
// tested in isolation.
TEST(PermissionChecker, DenialsWinAndPatternsMatchWholeLabels) {
  auto cap = shell::parse_capability(R"({
    "allowed": {
      "plugin:event|emit": [{"window": "*", "local": false}],
      "plugin:event|listen": [{"window": "*", "local": true}],
      "plugin:event|unlisten": [{"window": "edit-*", "local": true}]
    },
    "denied": {"plugin:event|emit": [{"window": "guest"}]}
  })");
  ASSERT_TRUE(cap.ok()) << cap.error();
  // No permission manifests are passed; this test checks only the answers, not the refusal text.
  PermissionChecker checker(cap.value(), {});
  // The emit grant has local set to false and still accepts a remote page.
  EXPECT_TRUE(checker.check_command("plugin:event|emit", "main", false).ok());
  // The denial for "guest" overrides the "*" grant on the same command.
  EXPECT_FALSE(checker.check_command("plugin:event|emit", "guest", true).ok());
  // Listening has no denial, so the "*" grant applies to guest as well.
  EXPECT_TRUE(checker.check_command("plugin:event|listen", "guest", true).ok());
  EXPECT_TRUE(checker.check_command("plugin:event|unlisten", "edit-1", true).ok());
  // "edit-*" has to match from the start of the label, so "main-edit-1" is refused.
  EXPECT_FALSE(checker.check_command("plugin:event|unlisten", "main-edit-1", true).ok());
}

TEST(PermissionChecker, MalformedCapabilitiesAreRejected) {
  // Rejected in turn: text that is not JSON, an array, an object with no "allowed", a key without
  // "plugin:", an empty command, a grant with no window, a non-boolean local, a reference to an
  // undefined scope id, a non-numeric scope id, and a global scope entry that is not an object.
  const char* cases[] = {
      "not json",
      "[]",
      R"({})",
      R"({"allowed": {"fs|read": [{"window": "main"}]}})",
      R"({"allowed": {"plugin:fs|": [{"window": "main"}]}})",
      R"({"allowed": {"plugin:fs|read": [{"local": true}]}})",
      R"({"allowed": {"plugin:fs|read": [{"window": "main", "local": "yes"}]}})",
      R"({"allowed": {"plugin:fs|read": [{"window": "main", "scope": 7}]}})",  // no scope 7
      R"({"allowed": {}, "command_scopes": {"one": {"allow": []}}})",
      R"({"allowed": {}, "global_scopes": {"fs": {"allow": ["$TEMP"]}}})",
  };
  for (const char* text : cases) EXPECT_FALSE(shell::parse_capability(text).ok()) << text;
}

// ---------------------------------------------------------------------------------------------
// Path scopes, against real folders and links

class PathScope : public ::testing::Test {
 protected:
  // mkdtemp replaces the XXXXXX in place. canonical resolves any link in the temporary directory
  // path, so the expected strings match the resolved paths.
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "vlm-perm-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    root_ = fs::canonical(templ);  // the expectations below spell out resolved paths
    for (const char* dir : {"tmp", "tmp/sub", "docs", "docs/deep", "data", "config", "cache"})
      fs::create_directories(root_ / dir);
    std::ofstream(root_ / "tmp/inside.pcm") << "x";
    std::ofstream(root_ / "docs/secret.txt") << "x";
    // The links cover these cases: a folder outside $TEMP, a deeper folder outside it, a relative
    // link that stays inside, a two-link cycle, and an alias of tmp itself.
    fs::create_directory_symlink(root_ / "docs", root_ / "tmp/docs-link");
    fs::create_directory_symlink(root_ / "docs/deep", root_ / "tmp/deep-link");
    fs::create_symlink("inside.pcm", root_ / "tmp/relative-link");
    fs::create_symlink("loop-b", root_ / "tmp/loop-a");
    fs::create_symlink("loop-a", root_ / "tmp/loop-b");
    fs::create_directory_symlink(root_ / "tmp", root_ / "tmp-alias");
  }
  // remove_all deletes the links themselves, not the folders they point to.
  void TearDown() override { fs::remove_all(root_); }

  // The application data and local data folders are the same. The log folder is never created on
  // disk. temp_name lets a test reach tmp through its alias.
  BaseFolders folders(const std::string& temp_name = "tmp") const {
    BaseFolders f;
    f.temp = (root_ / temp_name).string();
    f.app_config = (root_ / "config").string();
    f.app_data = f.app_local_data = (root_ / "data").string();
    f.app_cache = (root_ / "cache").string();
    f.app_log = (root_ / "data/logs").string();
    return f;
  }
  std::string at(const std::string& rel) const { return (root_ / rel).string(); }

  fs::path root_;
};

// The shipped fs scope allows each base folder and its direct children. ".." and "." are resolved
// before matching, and relative or empty paths are refused.
TEST_F(PathScope, FileCommandsStayInTheBaseFolders) {
  auto checker = shipped_checker(folders());
  struct Case {
    std::string path;
    bool allowed;
  } cases[] = {
      {at("tmp/rec-1.pcm"), true},  // a new file directly in the temporary folder
      {at("tmp/inside.pcm"), true},
      {at("tmp"), true},
      {at("tmp/"), true},
      {at("tmp/./rec.pcm"), true},
      {at("tmp/sub/../rec.pcm"), true},
      {at("tmp/sub/rec.pcm"), false},  // "$TEMP/*" is one level only
      {at("docs/report.doc"), false},
      {at("docs/secret.txt"), false},
      {at("data/tasks.db"), true},
      {at("data/logs/run.log"), true},  // directly in the log folder
      {at("data/logs/old/run.log"), false},
      {at("config/settings.json"), true},
      {at("cache/blob"), true},
      {at("cache/a/blob"), false},
      {at("tmp/../docs/secret.txt"), false},
      {at("tmp/sub/../../docs/secret.txt"), false},
      {at("tmp/../../../../../../etc/passwd"), false},
      {"/etc/passwd", false},
      {"/", false},
      {"rec.pcm", false},  // relative
      {"tmp/rec.pcm", false},
      {"", false},
  };
  // write_file is used because it has a grant and no command scope of its own, so only the global
  // fs scope applies.
  for (const auto& c : cases)
    EXPECT_EQ(checker.path_allowed("plugin:fs|write_file", "main", c.path), c.allowed) << c.path;
}

// Links are resolved to their targets before the scope is matched, so a path that looks like it is
// inside $TEMP can still be refused.
TEST_F(PathScope, LinksAreFollowedBeforeMatching) {
  auto checker = shipped_checker(folders());
  struct Case {
    std::string path;
    bool allowed;
  } cases[] = {
      {at("tmp/docs-link"), false},                // a link in $TEMP to a folder outside
      {at("tmp/docs-link/secret.txt"), false},     // looks like $TEMP/**, is docs/secret.txt
      {at("tmp/deep-link/../secret.txt"), false},  // ".." of the link's target, not of tmp
      {at("tmp/missing/../docs-link/secret.txt"), false},
      {at("tmp/relative-link"), true},  // a link that stays inside
      {at("tmp/loop-a"), false},
      {at("tmp-alias/rec.pcm"), true},  // another name of the same folder
  };
  for (const auto& c : cases)
    EXPECT_EQ(checker.path_allowed("plugin:fs|write_file", "main", c.path), c.allowed) << c.path;

  // The parts of a path that do not exist are resolved by text alone, so "x/.." simply removes x
  // under the missing folder.
  EXPECT_EQ(shell::resolve_scope_path(at("tmp/deep-link/../secret.txt")), at("docs/secret.txt"));
  EXPECT_EQ(shell::resolve_scope_path(at("tmp/missing/x/../y")), at("tmp/missing/y"));
}

// The temporary folder is given through its alias and resolved as well, so both spellings of a
// child path match.
TEST_F(PathScope, BaseFolderBehindALinkStillMatches) {
  auto checker = shipped_checker(folders("tmp-alias"));
  EXPECT_TRUE(checker.path_allowed("plugin:fs|write_file", "main", at("tmp/rec.pcm")));
  EXPECT_TRUE(checker.path_allowed("plugin:fs|write_file", "main", at("tmp-alias/rec.pcm")));
  EXPECT_FALSE(checker.path_allowed("plugin:fs|write_file", "main", at("tmp-alias/sub/rec.pcm")));
}

TEST_F(PathScope, EncodedSeparatorsAndNulStayLiteral) {
  auto checker = shipped_checker(folders());
  // "%2F" is part of a file name in the temporary folder, never a separator.
  std::string encoded = at("tmp/..%2Fdocs%2Fsecret.txt");
  EXPECT_EQ(shell::resolve_scope_path(encoded), encoded);
  EXPECT_TRUE(checker.path_allowed("plugin:fs|write_file", "main", encoded));
  EXPECT_TRUE(checker.path_allowed("plugin:fs|write_file", "main", at("tmp/sub%2Frec.pcm")));
  // "docs%2F..%2Ftmp" is one folder name directly under the root, which is not a base folder.
  EXPECT_FALSE(checker.path_allowed("plugin:fs|write_file", "main", at("docs%2F..%2Ftmp/rec.pcm")));

  // The system would stop at the NUL and open docs/secret.txt; such a path is refused outright.
  std::string nul = at("docs/secret.txt") + std::string(1, '\0') + "/../../../tmp/rec.pcm";
  EXPECT_FALSE(shell::resolve_scope_path(nul).has_value());
  EXPECT_FALSE(checker.path_allowed("plugin:fs|write_file", "main", nul));
}

TEST_F(PathScope, UngrantedCallsAndMissingFoldersMatchNothing) {
  auto checker = shipped_checker(folders());
  std::string inside = at("tmp/rec.pcm");
  // An ungranted command or another window gets no path scope. exists has its own scope 5 as well
  // as the global one.
  EXPECT_FALSE(checker.path_allowed("plugin:fs|size", "main", inside));
  EXPECT_FALSE(checker.path_allowed("plugin:fs|write_file", "other", inside));
  EXPECT_TRUE(checker.path_allowed("plugin:fs|exists", "main", inside));
  // The opener's scope holds only addresses.
  EXPECT_FALSE(checker.path_allowed("plugin:opener|reveal_item_in_dir", "main", inside));

  // Without a home folder the application folders are unknown; "$APPCONFIG/*" must not become "/*".
  BaseFolders no_home = folders();
  no_home.app_config.clear();
  PermissionChecker homeless = shipped_checker(no_home);
  EXPECT_FALSE(homeless.path_allowed("plugin:fs|write_file", "main", "/etc"));
  EXPECT_FALSE(homeless.path_allowed("plugin:fs|write_file", "main", "/"));
  EXPECT_TRUE(homeless.path_allowed("plugin:fs|write_file", "main", inside));
}

// ---------------------------------------------------------------------------------------------
// Address scopes

TEST(UrlScope, OpenerAndHttpAcceptOnlyTheirSchemes) {
  // Opener accepts mailto, tel, http and https, and the fetch family accepts only http and https.
  // The scheme is compared without regard to case. A leading space, a line break, or "mailto"
  // without its colon is refused.
  auto checker = shipped_checker();
  struct Case {
    const char* key;
    const char* url;
    bool allowed;
  } cases[] = {
      {"plugin:opener|open_url", "mailto:support@example.com", true},
      {"plugin:opener|open_url", "tel:+86-10-1234-5678", true},
      {"plugin:opener|open_url", "http://example.com/a/b?c=d", true},
      {"plugin:opener|open_url", "https://example.com/help#top", true},
      {"plugin:opener|open_url", "HTTPS://EXAMPLE.COM/", true},  // schemes are case-insensitive
      {"plugin:opener|open_url", "ftp://example.com/file", false},
      {"plugin:opener|open_url", "file:///etc/passwd", false},
      {"plugin:opener|open_url", "javascript:alert(1)", false},
      {"plugin:opener|open_url", "smb://host/share", false},
      {"plugin:opener|open_url", " https://example.com", false},
      {"plugin:opener|open_url", "https://exa\nmple.com", false},
      {"plugin:opener|open_url", "mailto", false},
      {"plugin:opener|open_url", "", false},
      {"plugin:http|fetch", "https://api.example.com/v1/action?x=1", true},
      {"plugin:http|fetch", "http://127.0.0.1:8080/a/b/c", true},
      {"plugin:http|fetch_send", "https://example.com", true},
      {"plugin:http|fetch_read_body", "http://example.com/", true},
      {"plugin:http|fetch_cancel", "https://example.com/", true},
      {"plugin:http|fetch", "file:///etc/passwd", false},
      {"plugin:http|fetch", "ftp://example.com/", false},
      {"plugin:http|fetch", "ws://example.com/", false},
      {"plugin:http|fetch", "httpx://example.com/", false},
      {"plugin:fs|read_file", "https://example.com/", false},  // no address scope at all
  };
  // A command that has no address scope, such as fs read_file, refuses every address.
  for (const auto& c : cases) EXPECT_EQ(checker.url_allowed(c.key, "main", c.url), c.allowed) << c.key << " " << c.url;

  // Address checks go through the same window rule as commands.
  EXPECT_FALSE(checker.url_allowed("plugin:http|fetch", "other", "https://example.com/"));
  EXPECT_FALSE(checker.url_allowed("plugin:opener|open_url", "other", "https://example.com/"));
}

// A deny entry inside a scope overrides that scope's allow entries, and a denial of the command
// overrides everything.
TEST(UrlScope, DenyEntriesAndDenialsOverrideAllows) {
  auto cap = shell::parse_capability(R"({
    "allowed": {"plugin:http|fetch": [{"window": "*", "scope": 1}]},
    "denied": {"plugin:http|fetch": [{"window": "guest"}]},
    "command_scopes": {"1": {"allow": [{"url": "https://**"}], "deny": [{"url": "https://internal.example/*"}]}}
  })");
  ASSERT_TRUE(cap.ok()) << cap.error();
  PermissionChecker checker(cap.value(), {});
  EXPECT_TRUE(checker.url_allowed("plugin:http|fetch", "main", "https://example.com/a"));
  EXPECT_FALSE(checker.url_allowed("plugin:http|fetch", "main", "https://internal.example/a/b"));
  EXPECT_FALSE(checker.url_allowed("plugin:http|fetch", "guest", "https://example.com/a"));  // a denied command
}

// ---------------------------------------------------------------------------------------------
// Base folders

class EnvGuard {
 public:
  // Records each variable's value, or that it was absent, before the test changes it.
  explicit EnvGuard(std::initializer_list<const char*> names) {
    for (const char* n : names) {
      const char* v = getenv(n);
      saved_.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  // Restores each saved value by overwriting it, and unsets each variable that was absent before.
  ~EnvGuard() {
    for (const auto& [n, v] : saved_) v ? setenv(n.c_str(), v->c_str(), 1) : unsetenv(n.c_str());
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Each folder comes from its XDG variable with the application id appended, and a trailing slash
// is dropped. Local data equals data, logs is data plus "/logs", and temp comes from TMPDIR.
TEST(BaseFolders, ComeFromXdgVariablesWithHomeFallbacks) {
  EnvGuard guard({"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "TMPDIR"});
  setenv("HOME", "/home/tester", 1);
  setenv("XDG_CONFIG_HOME", "/x/config", 1);
  setenv("XDG_DATA_HOME", "/x/data/", 1);
  setenv("XDG_CACHE_HOME", "/x/cache", 1);
  setenv("TMPDIR", "/x/tmp", 1);
  auto f = shell::base_folders_from_env("com.vlm.rec");
  EXPECT_EQ(f.app_config, "/x/config/com.vlm.rec");
  EXPECT_EQ(f.app_data, "/x/data/com.vlm.rec");
  EXPECT_EQ(f.app_local_data, "/x/data/com.vlm.rec");
  EXPECT_EQ(f.app_cache, "/x/cache/com.vlm.rec");
  EXPECT_EQ(f.app_log, "/x/data/com.vlm.rec/logs");
  EXPECT_EQ(f.temp, "/x/tmp");

  unsetenv("XDG_CONFIG_HOME");
  // A missing, relative or empty XDG variable falls back to HOME/.config, HOME/.local/share or
  // HOME/.cache. When TMPDIR is unset, temp becomes "/tmp".
  setenv("XDG_DATA_HOME", "relative/data", 1);  // not absolute: ignored
  setenv("XDG_CACHE_HOME", "", 1);
  unsetenv("TMPDIR");
  f = shell::base_folders_from_env("com.vlm.rec");
  EXPECT_EQ(f.app_config, "/home/tester/.config/com.vlm.rec");
  EXPECT_EQ(f.app_data, "/home/tester/.local/share/com.vlm.rec");
  EXPECT_EQ(f.app_cache, "/home/tester/.cache/com.vlm.rec");
  EXPECT_EQ(f.app_log, "/home/tester/.local/share/com.vlm.rec/logs");
  EXPECT_EQ(f.temp, "/tmp");
}

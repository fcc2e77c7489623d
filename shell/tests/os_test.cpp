// The shared OS helpers: base folders, atomic replace, extra certificate authorities.
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <optional>

#include "core/app.h"
#include "core/builder.h"
#include "core/path_module.h"
#include "core/permissions.h"
#include "core/tls.h"
#include "os/atomic_replace.h"
#include "os/base_folders.h"
#include "os/error.h"
#include "os/resolve_path.h"
#include "planted_link.h"
#include "test_platform.h"

namespace {

using shell::Json;
using shell::Reply;
namespace fs = std::filesystem;

class Env {
 public:
  explicit Env(std::initializer_list<const char*> names) {
    for (const char* n : names) {
      const char* v = getenv(n);
      saved_.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  ~Env() {
    for (const auto& [n, v] : saved_) v ? setenv(n.c_str(), v->c_str(), 1) : unsetenv(n.c_str());
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// What the page's path module answers for a base directory, with the checker the shell builds.
std::string page_folder(int directory) {
  auto b = shell::Builder::default_builder();
  shell::AppContext ctx;
  ctx.config.identifier = "com.vlm.rec";
  auto app = std::move(b).into_app(std::move(ctx));
  shell::testing::RecordingPlatform platform;
  app->attach_platform(&platform);
  auto cap = shell::parse_capability(R"({"allowed": {"plugin:path|resolve_directory": [{"window": "main"}]}})");
  EXPECT_TRUE(cap.ok()) << cap.error();
  app->set_permissions(
      std::make_shared<shell::PermissionChecker>(std::move(cap).value(), shell::base_folders_from_env("com.vlm.rec")));
  app->add_core_module(shell::make_path_module());
  shell::Invocation inv;
  inv.cmd = "plugin:path|resolve_directory";
  inv.body.args = {{"directory", directory}};
  auto p = std::make_shared<std::promise<Reply>>();
  auto f = p->get_future();
  inv.responder = shell::Responder([p](Reply r) { p->set_value(std::move(r)); });
  app->handle_ipc(std::move(inv));
  Reply r = f.get();
  app->shutdown();
  return r.kind == Reply::Kind::json ? r.value.get<std::string>() : "error: " + r.error;
}

// The page's path commands, the file-system plugin's base directories and the scope variables
// name the same folder, also where the environment is incomplete or untidy.
TEST(BaseFolders, PathCommandsAndScopesAgreeInEveryEnvironment) {
  Env guard({"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "TMPDIR"});
  const passwd* pw = getpwuid(getuid());
  ASSERT_TRUE(pw && pw->pw_dir);
  const std::string account_home = pw->pw_dir;
  struct Case {
    const char* name;
    std::optional<std::string> home, data;
    std::string app_data;
  } cases[] = {
      {"usual", "/home/tester", std::nullopt, "/home/tester/.local/share/com.vlm.rec"},
      {"HOME unset", std::nullopt, std::nullopt, account_home + "/.local/share/com.vlm.rec"},
      {"relative XDG_DATA_HOME", "/home/tester", "data", "/home/tester/.local/share/com.vlm.rec"},
      {"trailing slashes", "/home/tester//", "/x/data/", "/x/data/com.vlm.rec"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.home ? setenv("HOME", c.home->c_str(), 1) : unsetenv("HOME");
    c.data ? setenv("XDG_DATA_HOME", c.data->c_str(), 1) : unsetenv("XDG_DATA_HOME");
    auto folders = shell::base_folders_from_env("com.vlm.rec");
    EXPECT_EQ(folders.app_data, c.app_data);
    EXPECT_EQ(shell::os::base_directory(static_cast<int>(shell::os::BaseDirectory::app_data), folders).value(),
              c.app_data);
    EXPECT_EQ(page_folder(static_cast<int>(shell::os::BaseDirectory::app_data)), c.app_data);
    EXPECT_EQ(page_folder(static_cast<int>(shell::os::BaseDirectory::app_log)), c.app_data + "/logs");
  }
  EXPECT_EQ(page_folder(99), "error: unknown base directory 99");
}

TEST(AtomicReplace, KeepsTheModeAndLeavesNoTemporaryFile) {
  fs::path dir = fs::temp_directory_path() / ("os-test-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::path target = dir / "keep.txt";
  std::ofstream(target) << "old";
  ::chmod(target.c_str(), 0640);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  ASSERT_TRUE(shell::os::replace_file_atomically(target.string(), "new", 3, &st).ok());
  std::ifstream in(target);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "new");
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

  auto missing = shell::os::replace_file_atomically((dir / "no" / "file").string(), "x", 1, nullptr);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  fs::remove_all(dir);
}

// In a shared folder, whoever opens the temporary file while it is readable keeps reading it,
// whatever its mode becomes: it is the owner's alone until every byte is in.
TEST(AtomicReplace, TheTemporaryFileIsTheOwnersAloneWhileItIsWritten) {
  fs::path dir = fs::temp_directory_path() / ("os-test-shared-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const mode_t mask = ::umask(022);
  // Large enough that writing it outlasts a look at the file's mode.
  const std::string bytes(64 * 1024 * 1024, 'x');
  // The mode of the temporary file at the first look after it appears; none if it was gone by then.
  auto first_look = [&]() -> std::optional<mode_t> {
    int watch = ::inotify_init1(IN_CLOEXEC);
    EXPECT_GE(::inotify_add_watch(watch, dir.c_str(), IN_CREATE), 0);
    auto written = std::async(std::launch::async, [&] {
      return shell::os::replace_file_atomically((dir / "new.txt").string(), bytes.data(), bytes.size(), nullptr);
    });
    alignas(inotify_event) char events[4096];
    pollfd p{watch, POLLIN, 0};
    std::optional<mode_t> mode;
    struct stat st {};
    if (::poll(&p, 1, 10000) == 1 && ::read(watch, events, sizeof events) > 0 &&
        ::stat((dir / reinterpret_cast<inotify_event*>(events)->name).c_str(), &st) == 0)
      mode = st.st_mode & 0777;
    EXPECT_TRUE(written.get().ok());
    ::close(watch);
    return mode;
  };
  std::optional<mode_t> mode;
  for (int attempt = 0; attempt < 5 && !mode; ++attempt) mode = first_look();
  ::umask(mask);
  ASSERT_TRUE(mode) << "the temporary file was never seen";
  EXPECT_EQ(*mode, 0600u);
  // The file itself then has the mode any new file would have.
  struct stat st {};
  ASSERT_EQ(::stat((dir / "new.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  fs::remove_all(dir);
}

// The kernel's protected-links rule, case by case: in a folder anyone may write to and whose
// sticky bit keeps others' entries, a link is followed only for its owner or the folder's.
TEST(ResolvePath, TheProtectedLinksRuleDecidesWhoseLinksAreFollowed) {
  constexpr uid_t me = 1000, folder_owner = 0, stranger = 65534;
  struct Case {
    const char* what;
    mode_t folder_mode;
    uid_t link_owner;
    bool followed;
  } cases[] = {
      {"a stranger's link in a sticky world-writable folder", 01777, stranger, false},
      {"my own link there", 01777, me, true},
      {"the folder owner's link there", 01777, folder_owner, true},
      {"a stranger's link in a world-writable folder without the sticky bit", 0777, stranger, true},
      {"a stranger's link in a sticky folder only its group may write", 01775, stranger, true},
      {"a stranger's link in an ordinary folder", 0755, stranger, true},
  };
  for (const auto& c : cases) {
    struct stat link {
    }, folder{};
    link.st_mode = S_IFLNK | 0777;
    link.st_uid = c.link_owner;
    folder.st_mode = S_IFDIR | c.folder_mode;
    folder.st_uid = folder_owner;
    EXPECT_EQ(shell::os::may_follow_link(link, folder, me), c.followed) << c.what;
  }
}

// The rule on real links, wherever the link stands in the path: last, or a folder on the way.
TEST(ResolvePath, AStrangersLinkInASharedFolderIsRefusedWhereverItStands) {
  fs::path dir = fs::temp_directory_path() / ("os-test-links-" + std::to_string(getpid()));
  fs::create_directories(dir / "mine");
  std::ofstream(dir / "mine/notes.txt") << "mine";
  const std::string shared = (dir / "shared").string();
  if (auto why = shell::testing::plant_foreign_link(shared, "planted", (dir / "mine/notes.txt").string())) {
    fs::remove_all(dir);
    GTEST_SKIP() << *why;
  }
  ASSERT_FALSE(shell::testing::plant_foreign_link(shared, "planted-folder", (dir / "mine").string()));
  fs::create_symlink(dir / "mine/notes.txt", shared + "/own");

  const std::string refused = "Permission denied (os error 13)";
  EXPECT_EQ(shell::os::resolve_path(shared + "/planted").error(), refused);
  EXPECT_EQ(shell::os::resolve_path(shared + "/planted-folder/notes.txt").error(), refused);
  EXPECT_EQ(shell::os::resolve_path(shared + "/x/../planted").error(), refused);
  // A path that reaches the same folder through a link of its own is held to the same rule.
  fs::create_symlink(shared, dir / "to-shared");
  EXPECT_EQ(shell::os::resolve_path((dir / "to-shared/planted").string()).error(), refused);
  // The user's own link in the same folder is followed; so is a stranger's once the folder is
  // no longer shared.
  EXPECT_EQ(shell::os::resolve_path(shared + "/own").value(), (dir / "mine/notes.txt").string());
  ASSERT_EQ(::chmod(shared.c_str(), 0755), 0);
  EXPECT_EQ(shell::os::resolve_path(shared + "/planted").value(), (dir / "mine/notes.txt").string());
  fs::remove_all(dir);
}

// The test hint VLM_EXTRA_CA_FILE counts only under automation, for every client alike.
TEST(ExtraCas, TheEnvironmentCountsOnlyUnderAutomation) {
  Env guard({"VLM_EXTRA_CA_FILE"});
  setenv("VLM_EXTRA_CA_FILE", "/tests/ca.pem", 1);
  shell::AppContext ctx;
  EXPECT_TRUE(shell::extra_ca_files(ctx, false).empty());
  EXPECT_EQ(shell::extra_ca_files(ctx, true), std::vector<std::string>{"/tests/ca.pem"});
  ctx.config.plugins["tls"] = {{"extra_ca_file", "/install/ca.pem"}};
  EXPECT_EQ(shell::extra_ca_files(ctx, false), std::vector<std::string>{"/install/ca.pem"});
  EXPECT_EQ(shell::extra_ca_files(ctx, true), (std::vector<std::string>{"/install/ca.pem", "/tests/ca.pem"}));
}

}  // namespace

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

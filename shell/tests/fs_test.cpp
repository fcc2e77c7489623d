// The file-system plugin against real files: scopes (with the shipped capability set), whole-file
// writes as raw bytes, file handles read in recognition-sized chunks, folders and links.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <climits>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "capabilities.h"
#include "core/app.h"
#include "core/builder.h"
#include "core/core_modules.h"
#include "core/media_server.h"
#include "core/permissions.h"
#include "core/platform.h"
#include "loopback_client.h"
#include "planted_link.h"
#include "plugins/plugins.h"

namespace {

namespace stdfs = std::filesystem;
using shell::Bytes;
using shell::Json;
using shell::Reply;

constexpr int kTemp = 12, kAppConfig = 13, kAppData = 14, kAppCache = 16, kAppLog = 17, kDocument = 6, kHome = 21;

class Platform final : public shell::Platform {
 public:
  void post_main(std::function<void()> fn) override { fn(); }
  bool on_main_thread() const override { return std::this_thread::get_id() == main; }
  void eval_script(const std::string&, const std::string&) override {}
  std::vector<std::string> window_labels() const override { return {"main"}; }
  void exit(int) override {}
  std::thread::id main = std::this_thread::get_id();
};

Bytes pattern(std::size_t n, unsigned seed = 7) {
  Bytes b(n);
  std::uint32_t x = seed;
  for (auto& c : b) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<std::uint8_t>(x >> 24);
  }
  return b;
}

Bytes file_bytes(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string encode(const std::string& path) { return shell::percent_encode_component(path); }

class FsPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (stdfs::temp_directory_path() / "vlm-fs-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    root_ = stdfs::canonical(templ);
    for (const char* dir : {"tmp", "config", "data", "data/logs", "cache", "docs"})
      stdfs::create_directories(root_ / dir);
    std::ofstream(root_ / "docs/secret.txt") << "secret";

    shell::BaseFolders folders = test_folders();
    auto cap = shell::parse_capability(app::capability_json());
    ASSERT_TRUE(cap.ok()) << cap.error();

    auto b = shell::Builder::default_builder();
    b.plugin(shell::plugins::fs::init());
    app_ = std::move(b).into_app(shell::AppContext{});
    app_->attach_platform(&platform_);
    app_->set_permissions(std::make_shared<shell::PermissionChecker>(cap.value(), folders));
    app_->add_core_module(shell::make_resources_module());
    app_->setup_plugins();
  }
  void TearDown() override {
    app_->shutdown();
    stdfs::remove_all(root_);
  }

  std::string at(const std::string& rel) const { return (root_ / rel).string(); }

  shell::BaseFolders test_folders() const {
    shell::BaseFolders folders;
    folders.temp = at("tmp");
    folders.app_config = at("config");
    folders.app_data = folders.app_local_data = at("data");
    folders.app_cache = at("cache");
    folders.app_log = at("data/logs");
    return folders;
  }

  Reply run(shell::Invocation inv, std::thread::id* answered_on = nullptr) {
    auto p = std::make_shared<std::promise<Reply>>();
    auto f = p->get_future();
    inv.responder = shell::Responder([p, answered_on](Reply r) {
      if (answered_on) *answered_on = std::this_thread::get_id();
      p->set_value(std::move(r));
    });
    inv.app = app_.get();
    std::string command = inv.cmd.substr(inv.cmd.find('|') + 1);
    if (inv.cmd.rfind("plugin:fs|", 0) == 0) {
      EXPECT_TRUE(app_->registry().find("fs")->handle(command, std::move(inv))) << command;
    } else {
      app_->handle_ipc(std::move(inv));
    }
    return f.get();
  }

  Reply call(const std::string& command, Json args) {
    shell::Invocation inv;
    inv.cmd = command.find(':') == std::string::npos ? "plugin:fs|" + command : command;
    inv.body.args = std::move(args);
    return run(std::move(inv));
  }

  Reply call_bytes(const std::string& command, Bytes bytes, std::map<std::string, std::string> headers) {
    shell::Invocation inv;
    inv.cmd = "plugin:fs|" + command;
    inv.body.is_bytes = true;
    inv.body.bytes = std::move(bytes);
    inv.body.headers = std::move(headers);
    return run(std::move(inv));
  }

  // What the page module sends for writeFile(path, data, options).
  Reply write_file(const std::string& path, Bytes data, Json options = Json::object()) {
    return call_bytes("write_file", std::move(data), {{"path", encode(path)}, {"options", options.dump()}});
  }

  std::uint32_t open(const std::string& path, Json options) {
    Reply r = call("open", {{"path", path}, {"options", options}});
    EXPECT_EQ(r.kind, Reply::Kind::json) << r.error;
    return r.kind == Reply::Kind::json ? r.value.get<std::uint32_t>() : 0;
  }

  static std::string error_of(const Reply& r) { return r.kind == Reply::Kind::error ? r.error : "(no error)"; }

  Platform platform_;
  std::unique_ptr<shell::App> app_;
  stdfs::path root_;
};

// ---------------------------------------------------------------------------------------------
// Scopes

TEST_F(FsPlugin, PathsOutsideTheScopesAreRefusedAndLeftAlone) {
  stdfs::create_directory_symlink(root_ / "docs", root_ / "tmp/docs-link");
  std::ofstream(root_ / "tmp/inside.pcm") << "x";
  struct Case {
    std::string path;
    Json options;
    std::string shown;  // the path as the refusal names it
  } cases[] = {
      {at("docs/new.txt"), Json::object(), at("docs/new.txt")},
      {"../docs/new.txt", {{"baseDir", kTemp}}, at("tmp") + "/../docs/new.txt"},
      {at("tmp/../docs/new.txt"), Json::object(), at("tmp/../docs/new.txt")},
      {at("tmp/docs-link/new.txt"), Json::object(), at("tmp/docs-link/new.txt")},
      {"docs-link/secret.txt", {{"baseDir", kTemp}}, at("tmp/docs-link/secret.txt")},
      {at("tmp/sub/deeper.pcm"), Json::object(), at("tmp/sub/deeper.pcm")},  // one level only
      {"/etc/vlm-test", Json::object(), "/etc/vlm-test"},
  };
  for (const auto& c : cases) {
    Reply r = write_file(c.path, {'x'}, c.options);
    EXPECT_EQ(error_of(r), "forbidden path: " + c.shown) << c.path;
  }
  EXPECT_FALSE(stdfs::exists(root_ / "docs/new.txt"));
  EXPECT_EQ(file_bytes(root_ / "docs/secret.txt"), (Bytes{'s', 'e', 'c', 'r', 'e', 't'}));

  // The user's own folders are never in scope, whatever the base folder.
  for (int base : {kHome, kDocument}) {
    Reply r = write_file("vlm-should-not-exist.txt", {'x'}, {{"baseDir", base}});
    EXPECT_EQ(error_of(r).rfind("forbidden path: ", 0), 0u) << error_of(r);
  }

  // Every path command checks, not only writes: reads, handles, listings and both ends of a copy.
  std::string secret = at("docs/secret.txt"), inside = at("tmp/inside.pcm");
  struct Call {
    const char* command;
    Json args;
  } calls[] = {
      {"read_file", {{"path", secret}}},
      {"read_text_file", {{"path", "docs-link/secret.txt"}, {"options", {{"baseDir", kTemp}}}}},
      {"open", {{"path", secret}, {"options", {{"read", true}}}}},
      {"exists", {{"path", secret}}},
      {"stat", {{"path", secret}}},
      {"lstat", {{"path", secret}}},
      {"read_dir", {{"path", at("docs")}}},
      {"mkdir", {{"path", at("docs/made")}}},
      {"remove", {{"path", secret}}},
      {"truncate", {{"path", secret}}},
      {"copy_file", {{"fromPath", secret}, {"toPath", at("tmp/copy.txt")}}},
      {"copy_file", {{"fromPath", inside}, {"toPath", at("docs/copy.txt")}}},
      {"rename", {{"oldPath", inside}, {"newPath", at("docs/moved.pcm")}}},
      {"rename", {{"oldPath", secret}, {"newPath", at("tmp/moved.txt")}}},
  };
  for (const auto& c : calls)
    EXPECT_EQ(error_of(call(c.command, c.args)).rfind("forbidden path: ", 0), 0u) << c.command << " " << c.args;
  EXPECT_EQ(file_bytes(secret).size(), 6u);
  EXPECT_TRUE(stdfs::exists(inside));
  EXPECT_FALSE(stdfs::exists(root_ / "docs/made"));
  EXPECT_FALSE(stdfs::exists(root_ / "tmp/copy.txt"));
}

TEST_F(FsPlugin, EncodedSeparatorsStayPartOfTheName) {
  // The path header is percent-encoded once; "%2F" in the path itself names a file, not a folder.
  Reply r = write_file(at("tmp/..%2Fdocs%2Fsecret.txt"), {'n', 'e', 'w'});
  ASSERT_EQ(r.kind, Reply::Kind::json) << r.error;
  EXPECT_EQ(file_bytes(root_ / "tmp/..%2Fdocs%2Fsecret.txt"), (Bytes{'n', 'e', 'w'}));
  EXPECT_EQ(file_bytes(root_ / "docs/secret.txt").size(), 6u);

  // A header that is not valid percent-encoding is refused rather than guessed at.
  r = call_bytes("write_file", {'x'}, {{"path", encode(at("tmp")) + "%2Fbad%2"}});
  EXPECT_EQ(error_of(r), "invalid args `path` for command `plugin:fs|write_file`: malformed percent-encoding");
}

TEST_F(FsPlugin, LinksAreActedOnAsThemselvesOnlyWhereTheyLie) {
  std::ofstream(root_ / "tmp/target.pcm") << "abc";
  stdfs::create_symlink(root_ / "tmp/target.pcm", root_ / "tmp/link.pcm");
  stdfs::create_symlink(root_ / "tmp/target.pcm", root_ / "docs/outside-link.pcm");

  // stat follows the link, lstat describes it.
  Json followed = call("stat", {{"path", at("tmp/link.pcm")}}).value;
  Json itself = call("lstat", {{"path", at("tmp/link.pcm")}}).value;
  EXPECT_EQ(followed["isFile"], true);
  EXPECT_EQ(followed["size"], 3);
  EXPECT_EQ(itself["isSymlink"], true);
  EXPECT_EQ(itself["isFile"], false);

  // A link outside the scopes that points inside: following it reaches an allowed file, but the
  // link itself may be neither described nor removed.
  EXPECT_EQ(call("read_text_file", {{"path", at("docs/outside-link.pcm")}}).value, "abc");
  EXPECT_EQ(error_of(call("lstat", {{"path", at("docs/outside-link.pcm")}})),
            "forbidden path: " + at("docs/outside-link.pcm"));
  EXPECT_EQ(error_of(call("remove", {{"path", at("docs/outside-link.pcm")}})),
            "forbidden path: " + at("docs/outside-link.pcm"));
  EXPECT_TRUE(stdfs::is_symlink(root_ / "docs/outside-link.pcm"));

  // Removing the link inside removes the link, not the file it points to.
  ASSERT_EQ(call("remove", {{"path", at("tmp/link.pcm")}}).kind, Reply::Kind::json);
  EXPECT_FALSE(stdfs::is_symlink(root_ / "tmp/link.pcm"));
  EXPECT_TRUE(stdfs::exists(root_ / "tmp/target.pcm"));
}

TEST_F(FsPlugin, ALinkSwappedInAfterTheCheckIsNeverFollowed) {
  // Two names swapped back and forth atomically while the commands run: the checked file and a
  // link to an outside file, and a folder in scope and a link to an outside folder.
  std::string secret = at("docs/secret.txt");
  std::ofstream(root_ / "tmp/victim.txt") << "inside";
  stdfs::create_symlink(secret, root_ / "tmp/bait.txt");
  stdfs::create_directories(root_ / "tmp/dir");
  std::ofstream(root_ / "tmp/dir/secret.txt") << "inside";
  stdfs::create_directory_symlink(root_ / "docs", root_ / "tmp/dir-bait");
  struct stat st;
  ASSERT_EQ(::stat(secret.c_str(), &st), 0);
  const std::uint64_t secret_ino = st.st_ino;
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop) {
      renameat2(AT_FDCWD, at("tmp/victim.txt").c_str(), AT_FDCWD, at("tmp/bait.txt").c_str(), RENAME_EXCHANGE);
      renameat2(AT_FDCWD, at("tmp/dir").c_str(), AT_FDCWD, at("tmp/dir-bait").c_str(), RENAME_EXCHANGE);
    }
  });
  auto is_secret = [](const Reply& r) {
    return r.kind == Reply::Kind::bytes && r.bytes == Bytes{'s', 'e', 'c', 'r', 'e', 't'};
  };
  int escaped = 0, refused = 0;
  for (int i = 0; i < 400; ++i) {
    for (const char* path : {"tmp/victim.txt", "tmp/dir/secret.txt"}) {
      Reply read = call("read_file", {{"path", at(path)}});
      escaped += is_secret(read);
      refused += read.kind == Reply::Kind::error;
      (void)write_file(at(path), {'i', 'n', 's', 'i', 'd', 'e'});
      (void)call("truncate", {{"path", at(path)}, {"len", 6}});
      Reply copied = call("copy_file", {{"fromPath", at(path)}, {"toPath", at("tmp/copy.txt")}});
      if (copied.kind != Reply::Kind::error)
        escaped += file_bytes(root_ / "tmp/copy.txt") == Bytes{'s', 'e', 'c', 'r', 'e', 't'};
      Reply info = call("stat", {{"path", at(path)}});
      if (info.kind == Reply::Kind::json) escaped += info.value["ino"].get<std::uint64_t>() == secret_ino;
    }
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(escaped, 0);
  EXPECT_EQ(file_bytes(secret), (Bytes{'s', 'e', 'c', 'r', 'e', 't'}));
  // Both sides of the swap were met: some calls found the link in place and were refused.
  EXPECT_GT(refused, 0);
}

TEST_F(FsPlugin, ABaseFolderThatIsALinkLeadsNowhere) {
  std::ofstream(root_ / "docs/app.log") << "secret";
  // A link in a base folder's place when the program starts: that folder is in no scope.
  stdfs::create_directory_symlink(root_ / "docs", root_ / "data/linked-logs");
  shell::BaseFolders folders = test_folders();
  folders.app_log = at("data/linked-logs");
  auto cap = shell::parse_capability(app::capability_json());
  ASSERT_TRUE(cap.ok());
  auto linked = std::make_shared<shell::PermissionChecker>(cap.value(), folders);
  // The link's own path, taken as it stands, is in no scope either: the folder matches nothing.
  EXPECT_FALSE(linked->resolved_path_allowed("plugin:fs|read_file", "main", at("data/linked-logs/app.log")));
  EXPECT_TRUE(linked->path_allowed("plugin:fs|read_file", "main", at("tmp/any.txt")));
  EXPECT_FALSE(linked->path_allowed("plugin:fs|read_file", "main", at("data/linked-logs/app.log")));
  EXPECT_FALSE(linked->path_allowed("plugin:fs|read_file", "main", at("docs/app.log")));

  // A link put in the place of a base folder later: the folder was resolved once, at the start,
  // and what the link leads to is not in it.
  stdfs::remove_all(root_ / "data/logs");
  stdfs::create_directory_symlink(root_ / "docs", root_ / "data/logs");
  for (const char* command : {"read_file", "write_file"}) {
    Reply r = std::string(command) == "read_file"
                  ? call("read_file", {{"path", "app.log"}, {"options", {{"baseDir", kAppLog}}}})
                  : write_file("app.log", {'x'}, {{"baseDir", kAppLog}});
    EXPECT_EQ(error_of(r), "forbidden path: " + at("data/logs/app.log")) << command;
  }
  EXPECT_EQ(file_bytes(root_ / "docs/app.log"), (Bytes{'s', 'e', 'c', 'r', 'e', 't'}));
}

TEST_F(FsPlugin, ATemporaryFileIsCreatedExclusivelyForItsOwner) {
  // What the recognition client asks for its PCM file in the shared temporary folder.
  Json options = {{"baseDir", kTemp}, {"mode", 0600}, {"createNew", true}};
  // Someone else's file, or a link to one, already under that name: nothing is written to it.
  std::ofstream(root_ / "tmp/planted.pcm") << "planted";
  stdfs::create_symlink(root_ / "docs/secret.txt", root_ / "tmp/planted-link.pcm");
  EXPECT_EQ(error_of(write_file("planted.pcm", {'p'}, options)), "File exists (os error 17)");
  EXPECT_EQ(error_of(write_file("planted-link.pcm", {'p'}, options)).rfind("forbidden path: ", 0), 0u);
  EXPECT_EQ(file_bytes(root_ / "tmp/planted.pcm").size(), 7u);
  EXPECT_EQ(file_bytes(root_ / "docs/secret.txt").size(), 6u);

  ASSERT_EQ(write_file("mine.pcm", {'m'}, options).kind, Reply::Kind::json);
  struct stat st;
  ASSERT_EQ(::stat(at("tmp/mine.pcm").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FsPlugin, ModesAreWholeNumbersOfPermissionBitsOnly) {
  // Each form that takes a mode: what it makes, by name.
  auto make = [&](const std::string& form, const std::string& name, Json mode) {
    Json options = {{"baseDir", kTemp}, {"mode", mode}};
    if (form == "write_file") return write_file(name, {'x'}, options);
    if (form == "write_text_file")
      return call("write_text_file", {{"path", name}, {"data", "x"}, {"options", options}});
    if (form == "mkdir") return call("mkdir", {{"path", name}, {"options", options}});
    options["write"] = options["createNew"] = true;
    return call("open", {{"path", name}, {"options", options}});
  };
  const Json refused[] = {-1,    4294967296.0, Json(std::uint64_t{1} << 32), true, 1.5, "0644", 01000, 02755,
                          04755, Json::array()};
  int n = 0;
  for (const char* form : {"write_file", "write_text_file", "mkdir", "open"}) {
    for (const Json& mode : refused) {
      std::string name = "m" + std::to_string(n++);
      std::string error = error_of(make(form, name, mode));
      EXPECT_NE(error.find("`options`"), std::string::npos) << form << " " << mode << ": " << error;
      EXPECT_NE(error.find("mode: expected a whole number from 0 to 0o777"), std::string::npos)
          << form << " " << mode << ": " << error;
      EXPECT_FALSE(stdfs::exists(root_ / "tmp" / name)) << form << " " << mode;
    }
    // The whole range is taken as given (less what the process's umask takes away).
    for (int mode : {0, 0640}) {
      std::string name = "m" + std::to_string(n++);
      Reply r = make(form, name, mode);
      ASSERT_NE(r.kind, Reply::Kind::error) << form << " " << mode << ": " << r.error;
      struct stat st;
      ASSERT_EQ(::stat(at("tmp/" + name).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, static_cast<unsigned>(mode)) << form;
    }
  }
}

// A copy takes the source's permission bits, never its set-user-id, set-group-id or sticky bit:
// a set-id program copied into the user's folders would run with its owner's rights.
TEST_F(FsPlugin, ACopyOfASetIdFileKeepsOnlyItsPermissionBits) {
  std::ofstream(root_ / "data/tool") << "#!/bin/sh\n";
  for (mode_t mode : {06755, 04750, 02711, 01644}) {
    ASSERT_EQ(::chmod(at("data/tool").c_str(), mode), 0);
    struct stat st;
    ASSERT_EQ(::stat(at("data/tool").c_str(), &st), 0);
    ASSERT_EQ(st.st_mode & 07777, mode) << "the source keeps its bits";
    for (const char* copy : {"tmp/new-copy", "tmp/old-copy"}) {
      if (std::string(copy) == "tmp/new-copy") stdfs::remove(root_ / copy);
      ASSERT_EQ(call("copy_file", {{"fromPath", at("data/tool")}, {"toPath", at(copy)}}).kind, Reply::Kind::json);
      ASSERT_EQ(::stat(at(copy).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, mode & 0777) << std::oct << mode << " to " << copy;
    }
  }
}

// The temporary folder is shared: another user may plant a link there to one of the user's
// files. The plugin follows it no more than the kernel's protected-links rule would.
TEST_F(FsPlugin, ALinkAnotherUserPlantedInTheTemporaryFolderIsNotFollowed) {
  std::ofstream(root_ / "data/notes.txt") << "precious";
  if (auto why = shell::testing::plant_foreign_link(at("tmp"), "planted", at("data/notes.txt"))) GTEST_SKIP() << *why;
  const std::string planted = at("tmp/planted");
  const std::string refused = "forbidden path: " + planted;
  EXPECT_EQ(error_of(write_file(planted, {'x'})), refused);
  EXPECT_EQ(error_of(call("write_text_file", {{"path", planted}, {"data", "x"}})), refused);
  EXPECT_EQ(error_of(call("read_file", {{"path", planted}})), refused);
  EXPECT_EQ(error_of(call("truncate", {{"path", planted}, {"len", 0}})), refused);
  EXPECT_EQ(error_of(call("copy_file", {{"fromPath", at("data/notes.txt")}, {"toPath", planted}})), refused);
  EXPECT_EQ(error_of(call("open", {{"path", planted}, {"options", {{"write", true}}}})), refused);
  EXPECT_EQ(file_bytes(root_ / "data/notes.txt"), (Bytes{'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'}));
  // The link itself, where it lies, is the user's to look at and remove.
  EXPECT_EQ(call("lstat", {{"path", planted}}).value["isSymlink"], true);
  ASSERT_EQ(call("remove", {{"path", planted}}).kind, Reply::Kind::json);
  EXPECT_FALSE(stdfs::is_symlink(planted));
}

TEST_F(FsPlugin, APathLongerThanTheSystemTakesIsRefusedBeforeAnyWork) {
  std::string deep;
  for (int i = 0; i < 250000; ++i) deep += "a/";
  const std::string too_long = "File name too long (os error 36)";
  // Absolute, relative to a base folder, in the raw form of write_file, and as either of two paths.
  EXPECT_EQ(error_of(call("stat", {{"path", at("tmp/") + deep}})), too_long);
  EXPECT_EQ(error_of(call("mkdir", {{"path", deep}, {"options", {{"baseDir", kTemp}, {"recursive", true}}}})),
            too_long);
  EXPECT_EQ(error_of(write_file(deep + "x.txt", {'x'}, {{"baseDir", kTemp}})), too_long);
  EXPECT_EQ(error_of(call("rename", {{"oldPath", at("tmp/a")}, {"newPath", at("tmp/") + deep}})), too_long);
  EXPECT_FALSE(stdfs::exists(root_ / "tmp/a"));
  // Short enough by itself, too long once joined to its base folder.
  std::string name(PATH_MAX - 2, 'n');
  EXPECT_EQ(error_of(call("exists", {{"path", name}, {"options", {{"baseDir", kTemp}}}})), too_long);
  EXPECT_EQ(call("exists", {{"path", at("tmp/none")}}).value, false);
}

// ---------------------------------------------------------------------------------------------
// Whole files

TEST_F(FsPlugin, WriteFileTakesALargeBufferInOneCallOnAWorker) {
  // A long recording's PCM: one raw payload, written whole.
  Bytes big = pattern(115 * 1000 * 1000);
  std::thread::id answered_on;
  shell::Invocation inv;
  inv.cmd = "plugin:fs|write_file";
  inv.body.is_bytes = true;
  inv.body.bytes = big;
  inv.body.headers = {{"path", encode("vlm_temp_audio_1712345678901.pcm")}, {"options", R"({"baseDir":12})"}};
  Reply r = run(std::move(inv), &answered_on);
  ASSERT_EQ(r.kind, Reply::Kind::json) << r.error;
  EXPECT_NE(answered_on, std::this_thread::get_id());
  EXPECT_EQ(file_bytes(root_ / "tmp/vlm_temp_audio_1712345678901.pcm"), big);
}

TEST_F(FsPlugin, WriteFileOptionsAppendCreateAndReplace) {
  std::string path = at("data/notes.txt");
  ASSERT_EQ(write_file(path, {'a', 'b', 'c'}).kind, Reply::Kind::json);
  ASSERT_EQ(write_file(path, {'d'}, {{"append", true}}).kind, Reply::Kind::json);
  EXPECT_EQ(file_bytes(path), (Bytes{'a', 'b', 'c', 'd'}));
  ASSERT_EQ(write_file(path, {'z'}).kind, Reply::Kind::json);  // replaces, does not overwrite in place
  EXPECT_EQ(file_bytes(path), (Bytes{'z'}));

  EXPECT_EQ(error_of(write_file(at("data/missing.txt"), {'x'}, {{"create", false}})),
            "No such file or directory (os error 2)");
  EXPECT_EQ(error_of(write_file(path, {'x'}, {{"createNew", true}})), "File exists (os error 17)");
  EXPECT_EQ(error_of(write_file(at("data"), {'x'})), "Is a directory (os error 21)");

  // Text files: written as given, read back as UTF-8 with broken sequences replaced.
  ASSERT_EQ(call_bytes("write_text_file", {0xE5, 0xAD, 0x97, 0xE5, 0xB9, 'x', 0xFF},
                       {{"path", encode("subtitle.srt")}, {"options", R"({"baseDir":13})"}})
                .kind,
            Reply::Kind::json);
  EXPECT_EQ(call("read_text_file", {{"path", "subtitle.srt"}, {"options", {{"baseDir", kAppConfig}}}}).value,
            "字\uFFFDx\uFFFD");
  ASSERT_EQ(call("write_text_file", {{"path", at("cache/t.txt")}, {"data", "字幕"}}).kind, Reply::Kind::json);
  Reply bytes = call("read_file", {{"path", "t.txt"}, {"options", {{"baseDir", kAppCache}}}});
  ASSERT_EQ(bytes.kind, Reply::Kind::bytes) << bytes.error;
  EXPECT_EQ(bytes.bytes, (Bytes{0xE5, 0xAD, 0x97, 0xE5, 0xB9, 0x95}));

  EXPECT_EQ(error_of(call("write_file", {{"path", path}, {"data", "x"}})),
            "invalid args `data` for command `plugin:fs|write_file`: expected a raw bytes payload");
}

// ---------------------------------------------------------------------------------------------
// The byte channel

TEST_F(FsPlugin, LargeContentsCrossTheByteChannelAfterTheSameChecks) {
  auto& server = app_->media_server();
  server.set_page_origin("corvane://localhost");
  auto send = [&](const std::string& method, const std::string& url, std::map<std::string, std::string> headers,
                  const std::string* body = nullptr) {
    headers.emplace("Host", "127.0.0.1:" + std::to_string(server.port()));
    headers.emplace("Origin", "corvane://localhost");
    headers.emplace("Connection", "close");
    return loopback::Client(server.port()).request(method, url.substr(url.find('/', 7)), headers, body);
  };
  const std::size_t size = 3 * 1024 * 1024 + 7;
  Bytes big = pattern(size);
  std::string content(big.begin(), big.end());

  // The write: checked and opened first (created for its owner only), the bytes after.
  Json options = {{"baseDir", kTemp}, {"mode", 0600}, {"createNew", true}};
  Reply offer = call("write_file", {{"path", "vlm_temp_audio_9.pcm"}, {"options", options}, {"size", size}});
  ASSERT_EQ(offer.kind, Reply::Kind::json) << offer.error;
  EXPECT_EQ(offer.value["size"], size);
  std::string path = at("tmp/vlm_temp_audio_9.pcm");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string head = content.substr(0, 2 * 1024 * 1024), tail = content.substr(2 * 1024 * 1024);
  EXPECT_EQ(send("PUT", offer.value["url"].get<std::string>() + "?at=2097152", {}, &tail).status, 204);
  EXPECT_EQ(send("PUT", offer.value["url"].get<std::string>() + "?at=0", {}, &head).status, 204);
  EXPECT_EQ(file_bytes(path), big);

  // Refusals come from the file command itself, in its own words, before any transfer exists.
  EXPECT_EQ(error_of(call("write_file", {{"path", "vlm_temp_audio_9.pcm"}, {"options", options}, {"size", size}})),
            "File exists (os error 17)");
  EXPECT_EQ(error_of(call("write_file", {{"path", at("docs/x.pcm")}, {"size", size}})),
            "forbidden path: " + at("docs/x.pcm"));
  EXPECT_FALSE(stdfs::exists(root_ / "docs/x.pcm"));
  EXPECT_EQ(error_of(call("read_file", {{"path", at("tmp/none.pcm")}, {"bulk", true}})),
            "No such file or directory (os error 2)");
  EXPECT_EQ(error_of(call("read_file", {{"path", at("docs/secret.txt")}, {"bulk", true}})),
            "forbidden path: " + at("docs/secret.txt"));
  EXPECT_EQ(server.open_transfers(), 0u);

  // The read: a large file comes as a transfer, a small one as bytes as before.
  Reply read = call("read_file", {{"path", path}, {"bulk", true}});
  ASSERT_EQ(read.kind, Reply::Kind::json) << read.error;
  EXPECT_EQ(read.value["size"], size);
  EXPECT_EQ(send("GET", read.value["url"].get<std::string>(), {}).body, content);
  std::ofstream(root_ / "tmp/small.txt") << "small";
  EXPECT_EQ(call("read_file", {{"path", at("tmp/small.txt")}, {"bulk", true}}).bytes, (Bytes{'s', 'm', 'a', 'l', 'l'}));
  EXPECT_EQ(call("read_file", {{"path", path}}).bytes, big);

  // Too large for one message: refused with its size, unless it may come as a transfer.
  std::ofstream(root_ / "tmp/sparse.pcm").close();
  stdfs::resize_file(root_ / "tmp/sparse.pcm", 64 * 1024 * 1024 + 1);  // holds no disk blocks
  EXPECT_EQ(error_of(call("read_file", {{"path", at("tmp/sparse.pcm")}})),
            "the file is too large to read in one answer: 67108865 bytes (at most 67108864)");
  EXPECT_EQ(call("read_file", {{"path", at("tmp/sparse.pcm")}, {"bulk", true}}).value["size"], 64 * 1024 * 1024 + 1);

  // A handle's read hands over as much as asked and moves on past it at once.
  std::uint32_t rid = open(path, {{"read", true}});
  ASSERT_EQ(call("read", {{"rid", rid}, {"len", 1000}}).bytes.size(), 1000u);
  Reply ahead = call("read", {{"rid", rid}, {"len", 32 * 1024 * 1024}, {"bulk", true}});
  ASSERT_EQ(ahead.kind, Reply::Kind::json) << ahead.error;
  EXPECT_EQ(ahead.value["size"], size - 1000);
  EXPECT_EQ(call("read", {{"rid", rid}, {"len", 10}, {"bulk", true}}).bytes.size(), 0u);
  call("plugin:resources|close", {{"rid", rid}});
  // The transfer holds its own descriptor: the handle's close does not cut it off.
  EXPECT_EQ(send("GET", ahead.value["url"].get<std::string>(), {{"Range", "bytes=0-9"}}).body,
            content.substr(1000, 10));
}

// A disk that fills up during a write, as far as this process sees it: no file may grow past
// `most` bytes while the object lives (a write beyond fails with EFBIG instead of a signal).
class FullDisk {
 public:
  explicit FullDisk(rlim_t most) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = most;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FullDisk() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  sighandler_t old_handler_{};
};

TEST_F(FsPlugin, AWriteThatFailsLeavesNoPartialFileItMade) {
  auto& server = app_->media_server();
  server.set_page_origin("corvane://localhost");
  const std::string too_large = "File too large (os error 27)";
  std::ofstream(root_ / "tmp/earlier.pcm") << "earlier";
  {
    FullDisk full(1024 * 1024);
    Json options = {{"baseDir", kTemp}, {"mode", 0600}, {"createNew", true}};
    // In one message.
    EXPECT_EQ(error_of(write_file("vlm_temp_audio_1.pcm", pattern(1024 * 1024 + 1), options)), too_large);
    EXPECT_FALSE(stdfs::exists(root_ / "tmp/vlm_temp_audio_1.pcm"));
    // Over the byte channel: the piece that fails takes the file back.
    const std::size_t size = 3 * 1024 * 1024;
    Reply offer = call("write_file", {{"path", "vlm_temp_audio_2.pcm"}, {"options", options}, {"size", size}});
    ASSERT_EQ(offer.kind, Reply::Kind::json) << offer.error;
    ASSERT_TRUE(stdfs::exists(root_ / "tmp/vlm_temp_audio_2.pcm"));
    std::string piece(2 * 1024 * 1024, 'p');
    std::string url = offer.value["url"].get<std::string>();
    auto put = loopback::Client(server.port())
                   .request("PUT", url.substr(url.find('/', 7)) + "?at=0",
                            {{"Host", "127.0.0.1:" + std::to_string(server.port())},
                             {"Origin", "corvane://localhost"},
                             {"Connection", "close"}},
                            &piece);
    EXPECT_EQ(put.status, 500);
    EXPECT_EQ(put.body, too_large);
    EXPECT_FALSE(stdfs::exists(root_ / "tmp/vlm_temp_audio_2.pcm"));
    // A file that stood there before is the page's: a failed write over it does not remove it.
    EXPECT_EQ(error_of(write_file(at("tmp/earlier.pcm"), pattern(1024 * 1024 + 1))), too_large);
    EXPECT_TRUE(stdfs::exists(root_ / "tmp/earlier.pcm"));
  }
  // Outside the full disk the same writes succeed and stay.
  ASSERT_EQ(write_file("vlm_temp_audio_1.pcm", pattern(1024 * 1024 + 1), {{"baseDir", kTemp}}).kind, Reply::Kind::json);
  EXPECT_EQ(stdfs::file_size(root_ / "tmp/vlm_temp_audio_1.pcm"), 1024u * 1024 + 1);
}

// ---------------------------------------------------------------------------------------------
// File handles

TEST_F(FsPlugin, PcmReadsBackInFramesUntilTheEnd) {
  struct Case {
    std::size_t size;
    std::vector<std::size_t> reads;  // what each 12,800-byte read gives
  } cases[] = {
      {32000, {12800, 12800, 6400, 0}},  // one second of 16 kHz mono PCM
      {12800, {12800, 0}},
      {0, {0}},
  };
  for (const auto& c : cases) {
    Bytes pcm = pattern(c.size, static_cast<unsigned>(c.size));
    std::string name = "vlm_temp_audio_" + std::to_string(c.size) + ".pcm";
    ASSERT_EQ(write_file(name, pcm, {{"baseDir", kTemp}}).kind, Reply::Kind::json);
    std::uint32_t rid = open(name, {{"read", true}, {"baseDir", kTemp}});
    Bytes seen;
    for (std::size_t expected : c.reads) {
      Reply r = call("read", {{"rid", rid}, {"len", 12800}});
      ASSERT_EQ(r.kind, Reply::Kind::bytes) << r.error;
      EXPECT_EQ(r.bytes.size(), expected) << c.size;
      seen.insert(seen.end(), r.bytes.begin(), r.bytes.end());
    }
    EXPECT_EQ(seen, pcm);
    EXPECT_EQ(call("plugin:resources|close", {{"rid", rid}}).kind, Reply::Kind::json);
    EXPECT_EQ(error_of(call("read", {{"rid", rid}, {"len", 12800}})),
              "resource id " + std::to_string(rid) + " is invalid");
  }
}

TEST_F(FsPlugin, HandlesWriteSeekTruncateAndStatInCallOrder) {
  std::uint32_t rid = open(at("tmp/h.bin"), {{"read", true}, {"write", true}, {"create", true}, {"truncate", true}});
  auto write = [&](Bytes b) { return call_bytes("write", std::move(b), {{"rid", std::to_string(rid)}}); };
  EXPECT_EQ(write({1, 2, 3, 4, 5}).value, 5);
  EXPECT_EQ(call("seek", {{"rid", rid}, {"offset", -2}, {"whence", 2}}).value, 3);
  EXPECT_EQ(call("read", {{"rid", rid}, {"len", 10}}).bytes, (Bytes{4, 5}));
  EXPECT_EQ(call("seek", {{"rid", rid}, {"offset", 1}, {"whence", 0}}).value, 1);
  EXPECT_EQ(write({9}).value, 1);
  ASSERT_EQ(call("ftruncate", {{"rid", rid}, {"len", 3}}).kind, Reply::Kind::json);
  Json info = call("fstat", {{"rid", rid}}).value;
  EXPECT_EQ(info["size"], 3);
  EXPECT_EQ(info["isFile"], true);
  EXPECT_TRUE(info["mtime"].is_number());

  // Calls sent without waiting for each other still run in the order they were sent.
  std::vector<std::future<Reply>> pending;
  for (int i = 0; i < 50; ++i) {
    shell::Invocation inv;
    inv.cmd = "plugin:fs|write";
    inv.body.is_bytes = true;
    inv.body.bytes = {static_cast<std::uint8_t>(i)};
    inv.body.headers = {{"rid", std::to_string(rid)}};
    auto p = std::make_shared<std::promise<Reply>>();
    pending.push_back(p->get_future());
    inv.responder = shell::Responder([p](Reply r) { p->set_value(std::move(r)); });
    inv.app = app_.get();
    app_->registry().find("fs")->handle("write", std::move(inv));
  }
  for (auto& f : pending) EXPECT_EQ(f.get().kind, Reply::Kind::json);
  EXPECT_EQ(call("plugin:resources|close", {{"rid", rid}}).kind, Reply::Kind::json);
  Bytes content = file_bytes(root_ / "tmp/h.bin");
  // Truncating left the position after the 9; the burst went on from there.
  ASSERT_EQ(content.size(), 52u);
  EXPECT_EQ((Bytes(content.begin(), content.begin() + 2)), (Bytes{1, 9}));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(content[2 + i], i);
}

TEST_F(FsPlugin, OpenOptionsAndHandleErrors) {
  std::ofstream(root_ / "tmp/keep.txt") << "keep";
  struct Case {
    std::string path;
    Json options;
    std::string error;
  } cases[] = {
      {at("tmp/missing.pcm"), {{"read", true}}, "No such file or directory (os error 2)"},
      {at("tmp/keep.txt"), {{"read", true}, {"truncate", true}}, "Invalid argument (os error 22)"},
      {at("tmp/keep.txt"), {{"create", true}}, "Invalid argument (os error 22)"},
      {at("tmp/keep.txt"), {{"write", true}, {"createNew", true}}, "File exists (os error 17)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(call("open", {{"path", c.path}, {"options", c.options}})), c.error) << c.options;
  // A refused open must not have truncated the file on its way to failing.
  EXPECT_EQ(file_bytes(root_ / "tmp/keep.txt").size(), 4u);

  EXPECT_EQ(error_of(call("read", {{"rid", 4242}, {"len", 1}})), "resource id 4242 is invalid");
  EXPECT_EQ(error_of(call("read", {{"rid", 1}})),
            "invalid args `len` for command `plugin:fs|read`: command plugin:fs|read missing required key len");
  EXPECT_EQ(error_of(call_bytes("write", {1}, {})),
            "invalid args `rid` for command `plugin:fs|write`: missing or malformed rid header");
  std::uint32_t rid = open(at("tmp/keep.txt"), Json::object());  // no mode named: read only
  EXPECT_EQ(error_of(call_bytes("write", {1}, {{"rid", std::to_string(rid)}})), "Bad file descriptor (os error 9)");
  EXPECT_EQ(error_of(call("seek", {{"rid", rid}, {"offset", 0}, {"whence", 3}})),
            "invalid args `whence` for command `plugin:fs|seek`: expected 0, 1 or 2");
}

// Open files take descriptors: a page holds only so many, and one more is refused in words.
TEST_F(FsPlugin, OpenFilesPastThePagesLimitAreRefusedAndTheOthersStillWork) {
  std::ofstream(root_ / "tmp/many.txt") << "many";
  std::vector<std::uint32_t> rids;
  for (std::size_t i = 0; i < shell::ResourceTable::limit; ++i)
    rids.push_back(open(at("tmp/many.txt"), {{"read", true}}));
  auto open_fds = [] { return std::distance(stdfs::directory_iterator("/proc/self/fd"), stdfs::directory_iterator()); };
  auto before = open_fds();
  Reply refused = call("open", {{"path", at("tmp/many.txt")}, {"options", {{"read", true}}}});
  EXPECT_EQ(error_of(refused), shell::ResourceTable::full_text());
  EXPECT_EQ(error_of(call("create", {{"path", at("tmp/new.txt")}})), shell::ResourceTable::full_text());
  EXPECT_EQ(app_->resources().size(), shell::ResourceTable::limit);
  // The refused file was closed again (its descriptor is given back on the worker).
  auto after = open_fds();
  for (int i = 0; i < 100 && after > before; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    after = open_fds();
  }
  EXPECT_LE(after, before);

  EXPECT_EQ(call("read", {{"rid", rids.front()}, {"len", 4}}).bytes, (Bytes{'m', 'a', 'n', 'y'}));
  EXPECT_EQ(call("read", {{"rid", rids.back()}, {"len", 4}}).bytes, (Bytes{'m', 'a', 'n', 'y'}));
  EXPECT_EQ(call("plugin:resources|close", {{"rid", rids.back()}}).kind, Reply::Kind::json);
  EXPECT_NE(open(at("tmp/many.txt"), {{"read", true}}), 0u);
}

// ---------------------------------------------------------------------------------------------
// Folders and entries

// A FIFO would hold a worker until a writer came; special files are no files to the page.
TEST_F(FsPlugin, SpecialFilesAreRefusedWithoutBlocking) {
  ASSERT_EQ(::mkfifo(at("tmp/pipe").c_str(), 0600), 0);
  EXPECT_EQ(error_of(call("read_file", {{"path", at("tmp/pipe")}})), "not a regular file");
  EXPECT_EQ(error_of(call("open", {{"path", at("tmp/pipe")}, {"options", {{"read", true}}}})), "not a regular file");
}

TEST_F(FsPlugin, FoldersEntriesCopiesAndRenames) {
  ASSERT_EQ(call("mkdir", {{"path", "records"}, {"options", {{"baseDir", kAppData}}}}).kind, Reply::Kind::json);
  EXPECT_EQ(error_of(call("mkdir", {{"path", at("data/records")}})), "File exists (os error 17)");
  ASSERT_EQ(call("mkdir", {{"path", at("data/records")}, {"options", {{"recursive", true}}}}).kind, Reply::Kind::json);
  std::ofstream(root_ / "data/a.txt") << "hello";
  stdfs::create_symlink("a.txt", root_ / "data/a-link");

  Json entries = call("read_dir", {{"path", ""}, {"options", {{"baseDir", kAppData}}}}).value;
  std::map<std::string, Json> by_name;
  for (auto& e : entries) by_name[e["name"]] = e;
  ASSERT_EQ(by_name.size(), 4u) << entries;  // a.txt, a-link, records, logs
  EXPECT_EQ(by_name["records"],
            (Json{{"name", "records"}, {"isFile", false}, {"isDirectory", true}, {"isSymlink", false}}));
  EXPECT_EQ(by_name["a.txt"]["isFile"], true);
  EXPECT_EQ(by_name["a-link"]["isSymlink"], true);

  EXPECT_EQ(call("exists", {{"path", "a.txt"}, {"options", {{"baseDir", kAppData}}}}).value, true);
  EXPECT_EQ(call("exists", {{"path", "none.txt"}, {"options", {{"baseDir", kTemp}}}}).value, false);

  ASSERT_EQ(call("copy_file", {{"fromPath", "a.txt"},
                               {"toPath", "b.txt"},
                               {"options", {{"fromPathBaseDir", kAppData}, {"toPathBaseDir", kAppLog}}}})
                .kind,
            Reply::Kind::json);
  EXPECT_EQ(file_bytes(root_ / "data/logs/b.txt"), (Bytes{'h', 'e', 'l', 'l', 'o'}));
  EXPECT_EQ(error_of(call("copy_file", {{"fromPath", at("data/a.txt")}, {"toPath", at("data/a-link")}})),
            "Invalid argument (os error 22)");
  EXPECT_EQ(file_bytes(root_ / "data/a.txt").size(), 5u);

  ASSERT_EQ(call("rename", {{"oldPath", at("data/logs/b.txt")}, {"newPath", at("tmp/c.txt")}}).kind, Reply::Kind::json);
  EXPECT_TRUE(stdfs::exists(root_ / "tmp/c.txt"));
  ASSERT_EQ(call("truncate", {{"path", at("tmp/c.txt")}, {"len", 2}}).kind, Reply::Kind::json);
  EXPECT_EQ(file_bytes(root_ / "tmp/c.txt"), (Bytes{'h', 'e'}));

  Json info = call("stat", {{"path", at("tmp/c.txt")}}).value;
  EXPECT_EQ(info["size"], 2);
  EXPECT_EQ(info["readonly"], false);
  EXPECT_EQ(info["isDirectory"], false);
  EXPECT_GT(info["mtime"].get<std::int64_t>(), 1'600'000'000'000);  // milliseconds since the epoch

  std::ofstream(root_ / "data/records/r1.json") << "{}";
  EXPECT_EQ(error_of(call("remove", {{"path", at("data/records")}})), "Directory not empty (os error 39)");
  ASSERT_EQ(call("remove", {{"path", at("data/records")}, {"options", {{"recursive", true}}}}).kind, Reply::Kind::json);
  EXPECT_FALSE(stdfs::exists(root_ / "data/records"));
  EXPECT_EQ(error_of(call("remove", {{"path", at("tmp/none")}})), "No such file or directory (os error 2)");
  EXPECT_EQ(error_of(call("read_file", {{"path", at("tmp")}})), "Is a directory (os error 21)");
}

// ---------------------------------------------------------------------------------------------
// The automation seam that admits a file to the asset scope

TEST(FsPluginSeams, AdmitAssetExistsOnlyUnderAutomation) {
  for (bool automation : {false, true}) {
    auto b = shell::Builder::default_builder();
    b.plugin(shell::plugins::fs::init());
    auto app = std::move(b).into_app(shell::AppContext{});
    Platform platform;
    app->attach_platform(&platform);
    app->set_automation(automation);
    app->setup_plugins();
    shell::Invocation inv;
    inv.cmd = "plugin:automation|admit_asset";
    inv.body.args = {{"path", "/tmp/vlm-admitted.wav"}};
    std::promise<Reply> p;
    inv.responder = shell::Responder([&p](Reply r) { p.set_value(std::move(r)); });
    app->handle_ipc(std::move(inv));
    Reply r = p.get_future().get();
    EXPECT_EQ(r.kind == Reply::Kind::json, automation);
    EXPECT_EQ(app->asset_path_admitted("/tmp/vlm-admitted.wav"), automation);
    app->shutdown();
  }
}

}  // namespace

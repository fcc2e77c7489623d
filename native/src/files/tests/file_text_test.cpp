// Reading and writing real files in a fresh folder: the decoding rules end to end, the error
// texts, and what a write leaves behind when it succeeds and when it fails.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "file_text.h"
#include "planted_link.h"

namespace app::files {
namespace {

std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

const std::string kBom = bytes({0xEF, 0xBB, 0xBF});

class FileTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "file_text_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // Undo any read-only folder before removing everything.
    std::system(("chmod -R u+rwx '" + dir_ + "' 2>/dev/null; rm -rf '" + dir_ + "'").c_str());
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  static void put(const std::string& file, const std::string& content) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
    ASSERT_TRUE(out.good()) << file;
  }
  static std::string get(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static std::set<std::string> names_in(const std::string& folder) {
    std::set<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
      while (const dirent* entry = ::readdir(d)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.insert(name);
      }
      ::closedir(d);
    }
    return names;
  }
  static mode_t mode_of(const std::string& file) {
    struct stat st {};
    ::stat(file.c_str(), &st);
    return st.st_mode & 07777;
  }

  // Writes where permissions apply: directly for an ordinary user, and for root in a child that
  // has given up root, since root may write anywhere. Returns the error text, "" on success, or
  // nullopt when root cannot give up its rights here.
  static std::optional<std::string> write_unprivileged(const std::string& file, const std::string& content) {
    if (::geteuid() != 0) {
      auto result = write_text_file(file, content);
      return result.ok() ? "" : result.error();
    }
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(pipe_fds[0]);
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
      auto result = write_text_file(file, content);
      const std::string text = result.ok() ? "" : result.error();
      [[maybe_unused]] auto written = ::write(pipe_fds[1], text.data(), text.size());
      ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string text;
    char buffer[256];
    ssize_t got;
    while ((got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, got);
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) return std::nullopt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
    return text;
  }

  std::string dir_;
};

// ---- reading ---------------------------------------------------------------------------------

TEST_F(FileTextTest, ReadsEachKindOfFileByTheDecodingRules) {
  struct Row {
    const char* what;
    std::string file;
    std::optional<std::string> text;  // nullopt: refused as an unknown encoding
  };
  const std::vector<Row> rows = {
      {"empty file", "", ""},
      {"UTF-8 mark only", kBom, ""},
      {"UTF-8 mark and text", kBom + "héllo 中文\r\n", "héllo 中文\r\n"},
      {"two UTF-8 marks keep the second", kBom + kBom + "text", "\uFEFFtext"},
      {"UTF-8 without a mark", "plain 中文 text", "plain 中文 text"},
      {"GBK", bytes({0xD6, 0xD0, 0xCE, 0xC4}), "中文"},
      {"not GBK, so windows-1252", bytes({0x63, 0x61, 0x66, 0xE9}), "café"},
      {"a single FF", bytes({0xFF}), "ÿ"},
      {"UTF-16LE with its mark", bytes({0xFF, 0xFE, 0x41, 0x00, 0x2D, 0x4E, 0x3D, 0xD8, 0x00, 0xDE}), "A中\U0001F600"},
      {"UTF-16LE mark and an odd byte count", bytes({0xFF, 0xFE, 0x41, 0x00, 0x42}), std::nullopt},
      {"UTF-16BE mark only", bytes({0xFE, 0xFF}), ""},
      {"UTF-8 mark and invalid UTF-8", kBom + bytes({0xC3, 0x28}), std::nullopt},
      // Further cases of the same rules.
      {"UTF-16BE with its mark", bytes({0xFE, 0xFF, 0x4E, 0x2D, 0x00, 0x41}), "中A"},
      {"UTF-16LE mark and an unpaired surrogate", bytes({0xFF, 0xFE, 0x3D, 0xD8, 0x41, 0x00}), std::nullopt},
      {"GBK with a four-byte code", bytes({0xD6, 0xD0, 0x81, 0x30, 0x81, 0x30}), "中\u0080"},
      {"GBK cut off in a character falls back to windows-1252", bytes({0x41, 0xD6}), "AÖ"},
  };
  for (const auto& row : rows) {
    const std::string file = path("read.txt");
    put(file, row.file);
    auto result = read_text_file(file);
    if (row.text) {
      ASSERT_TRUE(result.ok()) << row.what << ": " << result.error();
      EXPECT_EQ(result.value(), *row.text) << row.what;
    } else {
      ASSERT_FALSE(result.ok()) << row.what;
      EXPECT_EQ(result.error(), "无法识别文件编码格式") << row.what;
    }
    // decode_text gives the same answer for the bytes in memory.
    EXPECT_EQ(decode_text(row.file), row.text) << row.what;
  }
}

TEST_F(FileTextTest, ReadErrorsCarryTheSystemText) {
  auto missing = read_text_file(path("missing.txt"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  auto missing_folder = read_text_file(path("no/such/folder.txt"));
  ASSERT_FALSE(missing_folder.ok());
  EXPECT_EQ(missing_folder.error(), "No such file or directory (os error 2)");

  auto folder = read_text_file(dir_);
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), "Is a directory (os error 21)");

  put(path("not-a-folder"), "x");
  auto through_file = read_text_file(path("not-a-folder/x.txt"));
  ASSERT_FALSE(through_file.ok());
  EXPECT_EQ(through_file.error(), "Not a directory (os error 20)");
}

TEST_F(FileTextTest, UnreadableFileIsPermissionDenied) {
  put(path("secret.txt"), "x");
  ::chmod(path("secret.txt").c_str(), 0);
  ::chmod(dir_.c_str(), 0755);
  if (::geteuid() != 0) {
    auto result = read_text_file(path("secret.txt"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Permission denied (os error 13)");
    return;
  }
  // Root reads every file: the read runs in a child that has become an ordinary user.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    auto result = read_text_file(path("secret.txt"));
    ::_exit(!result.ok() && result.error() == "Permission denied (os error 13)" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "1: the read did not fail with the permission text; 2: could not become an ordinary user";
}

TEST_F(FileTextTest, RelativePathsStartAtTheWorkingFolder) {
  char previous[4096];
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(::chdir(dir_.c_str()), 0);
  auto written = write_text_file("relative.txt", "相对");
  auto read = read_text_file("relative.txt");
  ASSERT_EQ(::chdir(previous), 0);
  ASSERT_TRUE(written.ok()) << written.error();
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read.value(), "相对");
  EXPECT_EQ(get(path("relative.txt")), kBom + "相对");
}

TEST_F(FileTextTest, LargeFileIsReadWhole) {
  // Several megabytes of mixed text in both encodings, with the UTF-8 copy starting with a mark.
  std::string utf8_text, gbk_text;
  for (int i = 0; i < 200000; ++i) {
    utf8_text += "第" + std::to_string(i) + "行 中文\n";
    gbk_text += bytes({0xB5, 0xDA}) + std::to_string(i) + bytes({0xD0, 0xD0, 0x20, 0xD6, 0xD0, 0xCE, 0xC4}) + "\n";
  }
  put(path("big-utf8.txt"), kBom + utf8_text);
  put(path("big-gbk.txt"), gbk_text);
  auto utf8 = read_text_file(path("big-utf8.txt"));
  auto gbk = read_text_file(path("big-gbk.txt"));
  ASSERT_TRUE(utf8.ok());
  ASSERT_TRUE(gbk.ok());
  EXPECT_TRUE(utf8.value() == utf8_text);
  EXPECT_TRUE(gbk.value() == utf8_text);
}

// ---- writing ---------------------------------------------------------------------------------

TEST_F(FileTextTest, WritesTheMarkAndTheContentOnly) {
  ASSERT_TRUE(write_text_file(path("empty.srt"), "").ok());
  EXPECT_EQ(get(path("empty.srt")), kBom);

  const std::string content =
      std::string("1\r\n00:00:01,000 --> 00:00:02,000\r\n字幕 😀\n") + std::string(1, '\0') + "end";
  ASSERT_TRUE(write_text_file(path("subtitle.srt"), content).ok());
  EXPECT_EQ(get(path("subtitle.srt")), kBom + content);
  auto back = read_text_file(path("subtitle.srt"));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value(), content);
  // Nothing else is left in the folder.
  EXPECT_EQ(names_in(dir_), (std::set<std::string>{"empty.srt", "subtitle.srt"}));
}

TEST_F(FileTextTest, ReplacesALongerFileCompletely) {
  put(path("doc.txt"), std::string(10000, 'x'));
  ASSERT_TRUE(write_text_file(path("doc.txt"), "short").ok());
  EXPECT_EQ(get(path("doc.txt")), kBom + "short");
}

TEST_F(FileTextTest, MissingFolderIsAnErrorAndNothingIsCreated) {
  auto result = write_text_file(path("missing/sub/doc.txt"), "text");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "No such file or directory (os error 2)");
  EXPECT_TRUE(names_in(dir_).empty());
}

TEST_F(FileTextTest, FolderAsThePathIsAnError) {
  ::mkdir(path("folder").c_str(), 0755);
  auto result = write_text_file(path("folder"), "text");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Is a directory (os error 21)");
  auto slash = write_text_file(path("new/"), "text");
  ASSERT_FALSE(slash.ok());
  EXPECT_EQ(slash.error(), "Is a directory (os error 21)");
  auto empty = write_text_file("", "text");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(names_in(dir_), std::set<std::string>{"folder"});
  EXPECT_TRUE(names_in(path("folder")).empty());
}

TEST_F(FileTextTest, SymbolicLinksAreFollowedAndKept) {
  ::mkdir(path("real").c_str(), 0755);
  put(path("real/doc.txt"), "old");
  ASSERT_EQ(::symlink(path("real/doc.txt").c_str(), path("absolute-link").c_str()), 0);
  ASSERT_EQ(::symlink("real/doc.txt", path("relative-link").c_str()), 0);
  ASSERT_EQ(::symlink("relative-link", path("link-to-link").c_str()), 0);

  ASSERT_TRUE(write_text_file(path("absolute-link"), "one").ok());
  EXPECT_EQ(get(path("real/doc.txt")), kBom + "one");
  ASSERT_TRUE(write_text_file(path("relative-link"), "two").ok());
  EXPECT_EQ(get(path("real/doc.txt")), kBom + "two");
  ASSERT_TRUE(write_text_file(path("link-to-link"), "three").ok());
  EXPECT_EQ(get(path("real/doc.txt")), kBom + "three");

  for (const char* link : {"absolute-link", "relative-link", "link-to-link"}) {
    struct stat st {};
    ASSERT_EQ(::lstat(path(link).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << link;
  }
  EXPECT_EQ(names_in(path("real")), std::set<std::string>{"doc.txt"});
}

TEST_F(FileTextTest, DanglingLinkCreatesItsTarget) {
  ASSERT_EQ(::symlink("created.txt", path("dangling").c_str()), 0);
  ASSERT_TRUE(write_text_file(path("dangling"), "new").ok());
  EXPECT_EQ(get(path("created.txt")), kBom + "new");
  ASSERT_EQ(::symlink("loop-b", path("loop-a").c_str()), 0);
  ASSERT_EQ(::symlink("loop-a", path("loop-b").c_str()), 0);
  auto loop = write_text_file(path("loop-a"), "x");
  ASSERT_FALSE(loop.ok());
  EXPECT_EQ(loop.error(), "Too many levels of symbolic links (os error 40)");
}

// In a shared folder such as the system's temporary one anyone may plant a link to the user's
// files; saving to that name must not overwrite what it points at, nor opening it read it.
TEST_F(FileTextTest, ALinkAnotherUserPlantedInASharedFolderIsNotFollowed) {
  put(path("mine.txt"), "precious");
  if (auto why = shell::testing::plant_foreign_link(path("shared"), "notes.txt", path("mine.txt")))
    GTEST_SKIP() << *why;
  ASSERT_EQ(::symlink(path("mine.txt").c_str(), path("shared/own-link.txt").c_str()), 0);

  auto written = write_text_file(path("shared/notes.txt"), "overwritten");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "Permission denied (os error 13)");
  auto read = read_text_file(path("shared/notes.txt"));
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "Permission denied (os error 13)");
  EXPECT_EQ(get(path("mine.txt")), "precious");
  EXPECT_EQ(names_in(path("shared")), (std::set<std::string>{"notes.txt", "own-link.txt"}));

  // The user's own link beside it is followed as any other.
  ASSERT_TRUE(write_text_file(path("shared/own-link.txt"), "saved").ok());
  EXPECT_EQ(get(path("mine.txt")), kBom + "saved");
}

TEST_F(FileTextTest, PermissionBitsAreKept) {
  put(path("private.txt"), "old");
  ::chmod(path("private.txt").c_str(), 0640);
  ASSERT_TRUE(write_text_file(path("private.txt"), "new").ok());
  EXPECT_EQ(mode_of(path("private.txt")), 0640u);

  // A new file gets the permissions the umask leaves, as any created file does.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  ASSERT_TRUE(write_text_file(path("fresh.txt"), "new").ok());
  EXPECT_EQ(mode_of(path("fresh.txt")), 0666u & ~mask);
}

TEST_F(FileTextTest, FailedWriteLeavesTheOldFileIntact) {
  // A file-size limit makes the write itself fail, for any user, after the temporary file
  // exists: the old content and the folder must be as before.
  const std::string old_content = "old content that must survive";
  put(path("doc.txt"), old_content);
  rlimit previous{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = previous;
  limited.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  auto result = write_text_file(path("doc.txt"), std::string(4096, 'n'));
  ::setrlimit(RLIMIT_FSIZE, &previous);
  std::signal(SIGXFSZ, previous_handler);

  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "File too large (os error 27)");
  EXPECT_EQ(get(path("doc.txt")), old_content);
  EXPECT_EQ(names_in(dir_), std::set<std::string>{"doc.txt"});
}

TEST_F(FileTextTest, ReadOnlyFolderFailsAndKeepsTheOldFile) {
  ::mkdir(path("locked").c_str(), 0755);
  put(path("locked/doc.txt"), "old");
  // The file itself is writable; only the folder refuses new entries.
  ::chmod(path("locked/doc.txt").c_str(), 0666);
  ::chmod(dir_.c_str(), 0755);
  ::chmod(path("locked").c_str(), ::geteuid() == 0 ? 0755 : 0555);

  const auto error = write_unprivileged(path("locked/doc.txt"), "new");
  if (!error) GTEST_SKIP() << "cannot give up root here";
  EXPECT_EQ(*error, "Permission denied (os error 13)");
  EXPECT_EQ(get(path("locked/doc.txt")), "old");
  EXPECT_EQ(names_in(path("locked")), std::set<std::string>{"doc.txt"});
}

TEST_F(FileTextTest, ReadOnlyFileIsNotReplaced) {
  // The folder would allow a rename over the file; the file's own permissions still decide.
  ::chmod(dir_.c_str(), 0777);
  put(path("readonly.txt"), "old");
  ::chmod(path("readonly.txt").c_str(), 0444);
  const auto error = write_unprivileged(path("readonly.txt"), "new");
  if (!error) GTEST_SKIP() << "cannot give up root here";
  EXPECT_EQ(*error, "Permission denied (os error 13)");
  EXPECT_EQ(get(path("readonly.txt")), "old");
  EXPECT_EQ(names_in(dir_), std::set<std::string>{"readonly.txt"});
}

TEST_F(FileTextTest, DevicesAreWrittenInPlace) {
  // A device cannot be replaced by a renamed file; writing goes to the device itself.
  ASSERT_TRUE(write_text_file("/dev/null", "discarded").ok());
  struct stat st {};
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// Special files neither block nor run on: a FIFO or a device is refused at once, and a FIFO with
// no reader is not waited for.
TEST_F(FileTextTest, OnlyRegularFilesAreRead) {
  ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
  for (const std::string& special : {std::string("/dev/zero"), path("pipe")}) {
    auto text = read_text_file(special);
    ASSERT_FALSE(text.ok()) << special;
    EXPECT_EQ(text.error(), kNotRegularText) << special;
  }
  auto written = write_text_file(path("pipe"), "nobody reads");
  EXPECT_EQ(written.error(), "No such device or address (os error 6)");
}

TEST(OsErrorText, DescriptionThenCode) {
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(13), "Permission denied (os error 13)");
  EXPECT_EQ(os_error_text(28), "No space left on device (os error 28)");
}

}  // namespace
}  // namespace app::files

// One running copy per data folder: the claim, the hand-over to the running copy, and the files a
// crash leaves behind.
#include "core/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "os/created_file.h"

namespace {

namespace fs = std::filesystem;
using shell::SingleInstance;
using namespace std::chrono_literals;

// Gives each test a fresh folder under /tmp with a unique name, and deletes it with all its
// contents when the object leaves scope, so one test's claims, sockets and notes never meet
// another's.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp rewrites the six trailing X characters in place, so the template has to be a
    // writable array, not a string literal.
    char templ[] = "/tmp/single-instance-XXXXXX";
    path_ = ::mkdtemp(templ);
  }
  ~TempFolder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  // The name may hold slashes, as in the first test, which gives a path below folders that do not
  // exist yet.
  std::string at(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// The temporary stream is flushed and closed at the end of this statement, so the file is whole
// before a following line reads, removes or renames it.
void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Returns the file's bytes unchanged; a file that cannot be opened yields an empty string, because
// the stream gives no characters.
std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Records each batch of paths the listener receives. Both add and the checks at the end of the
// test take the mutex, so a call arriving on another thread cannot race the reading.
struct Heard {
  std::mutex mutex;
  std::vector<std::vector<std::string>> calls;
  void add(const std::vector<std::string>& paths) {
    std::lock_guard l(mutex);
    calls.push_back(paths);
  }
};

// A second start on the same folder must end as handed_over, and its paths must reach the first
// copy's listener in the order the starts were made.
TEST(SingleInstance, ALaterStartHandsItsFilesToTheRunningCopyAndEnds) {
  TempFolder t;
  const std::string folder = t.at("data/com.vlm.rec");  // made by the claim
  auto first = SingleInstance::claim(folder, {}, 1s);
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_EQ(first.value()->role(), SingleInstance::Role::first);
  Heard heard;
  // Returning true accepts the batch; the next test returns false to act as a copy that is
  // closing.
  first.value()->listen([&](const std::vector<std::string>& paths) {
    heard.add(paths);
    return true;
  });

  // The first start's paths hold a space and non-ASCII characters, which must arrive byte for
  // byte. The second start has no paths and must still arrive as a call of its own, not be
  // dropped.
  for (const auto& paths :
       {std::vector<std::string>{"/home/u/a b.txt", "/home/u/讲话.mp3"}, std::vector<std::string>{}}) {
    auto second = SingleInstance::claim(folder, paths, 2s);
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(second.value()->role(), SingleInstance::Role::handed_over);
  }
  // The calls are checked right after the last claim returns, without waiting, so this test
  // requires that a hand-over completes only once the listener has run.
  std::lock_guard l(heard.mutex);
  ASSERT_EQ(heard.calls.size(), 2u);
  EXPECT_EQ(heard.calls[0], (std::vector<std::string>{"/home/u/a b.txt", "/home/u/讲话.mp3"}));
  EXPECT_TRUE(heard.calls[1].empty());
}

TEST(SingleInstance, AStartWaitsWhileTheRunningCopyClosesAndTakesOverOnceItIsGone) {
  TempFolder t;
  const std::string folder = t.path().string();
  auto first = SingleInstance::claim(folder, {}, 1s);
  ASSERT_TRUE(first.ok()) << first.error();
  // Closing: it no longer takes files, and ends a moment later.
  first.value()->listen([](const std::vector<std::string>&) { return false; });
  // Destroys the first copy 600 ms after this thread starts, while the main thread is already
  // inside the second claim.
  std::thread closing([&] {
    std::this_thread::sleep_for(600ms);
    first.value().reset();
  });
  const auto started = std::chrono::steady_clock::now();
  // Given 5 s, the claim keeps waiting through the refusals instead of failing, and claims the
  // folder itself once the first copy is destroyed.
  auto second = SingleInstance::claim(folder, {"/x.txt"}, 5s);
  closing.join();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second.value()->role(), SingleInstance::Role::first);
  // The bound is 500 ms, not 600, because the closing thread's clock starts a little before
  // started is taken. Reaching it shows that the claim did not take over while the first copy
  // still existed.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 500ms);
}

// After stop the claim stays in place but answers nobody, so the second start can neither take
// over nor hand over. Once its 300 ms pass, it fails with an error that names the folder.
TEST(SingleInstance, ACopyThatHoldsTheFolderButNeverAnswersIsReportedNotJoined) {
  TempFolder t;
  const std::string folder = t.path().string();
  auto first = SingleInstance::claim(folder, {}, 1s);
  ASSERT_TRUE(first.ok());
  first.value()->stop();  // holds the lock, hears nobody
  auto second = SingleInstance::claim(folder, {}, 300ms);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "another copy of the program runs on the data folder " + folder + " and does not answer");
}

TEST(SingleInstance, AKilledCopyLeavesNoClaimBehind) {
  TempFolder t;
  // A deep folder, whose socket path is longer than a socket address holds.
  std::string folder = t.path().string();
  while (folder.size() < 150) folder += "/a-rather-long-folder-name";
  // The temp folder's path is 27 characters and each appended segment adds 26. After four segments
  // the path is 131 characters, still short of 150, so a fifth is added and the path reaches 157.
  // The folder does not exist yet; the child's claim makes it.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // The claim is made in a separate process so that SIGKILL can end it. SIGKILL runs no
  // destructors, so whatever the claim put on disk stays there.
  pid_t child = ::fork();
  if (child == 0) {
    auto claimed = SingleInstance::claim(folder, {}, 1s);
    // _exit ends the child without running the exit handlers and static destructors it inherited
    // from the test process.
    if (!claimed.ok() || claimed.value()->role() != SingleInstance::Role::first) ::_exit(1);
    claimed.value()->listen([](const std::vector<std::string>&) { return true; });
    // The byte is written only after both claim and listen have run, so the parent cannot make its
    // own claim before the child's is in place and become first by accident.
    [[maybe_unused]] ssize_t n = ::write(ready[1], "r", 1);
    for (;;) ::pause();
  }
  char byte = 0;
  // The parent blocks here until the child's byte arrives.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  // The child's claim stands: a start now hands over to it.
  auto handed = SingleInstance::claim(folder, {}, 5s);
  ASSERT_TRUE(handed.ok()) << handed.error();
  EXPECT_EQ(handed.value()->role(), SingleInstance::Role::handed_over);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(fs::exists(folder + "/instance.sock"));  // what the kill left
  // The socket file is still on disk but no process stands behind it, so this start must take over
  // instead of handing over or failing.
  auto next = SingleInstance::claim(folder, {}, 1s);
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_EQ(next.value()->role(), SingleInstance::Role::first);
  next.value()->listen([](const std::vector<std::string>&) { return true; });
  // A start made after the new copy listens hands over to it, which shows that the take-over left
  // a socket that answers in place of the stale one.
  auto after = SingleInstance::claim(folder, {}, 1s);
  ASSERT_TRUE(after.ok()) << after.error();
  EXPECT_EQ(after.value()->role(), SingleInstance::Role::handed_over);
}

// hand_over_paths keeps only the arguments after the first one that name existing files, not
// folders. It makes each of them absolute against cwd, normalised, and keeps their order. Options,
// missing names, folders and empty strings are dropped.
TEST(SingleInstance, OnlyExistingFilesAmongTheArgumentsAreHandedOver) {
  TempFolder t;
  write(t.at("doc.txt"), "x");
  write(t.at("song.mp3"), "x");
  fs::create_directory(t.at("folder"));
  const std::string cwd = t.path().string();
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> paths;
  } cases[] = {
      {{"vlm_rec"}, {}},
      {{"vlm_rec", "doc.txt"}, {cwd + "/doc.txt"}},
      {{"vlm_rec", "./folder/../song.mp3", cwd + "/doc.txt"}, {cwd + "/song.mp3", cwd + "/doc.txt"}},
      {{"vlm_rec", "--automation", "-x", "doc.txt"}, {cwd + "/doc.txt"}},
      {{"vlm_rec", "missing.txt", "folder", ""}, {}},
      {{"doc.txt"}, {}},  // the program's own name is no file to open
  };
  // Printing each case's last argument shows which case failed.
  for (const auto& c : cases) EXPECT_EQ(shell::hand_over_paths(c.args, cwd), c.paths) << c.args.back();
}

// ---------------------------------------------------------------------------------------------
// Files the program makes and takes back

class CreatedFiles : public ::testing::Test {
 protected:
  // Points the notes at a folder inside this fixture's temp folder, so the notes each test counts
  // are only its own.
  void SetUp() override {
    notes_ = t_.at("notes");
    shell::os::keep_notes_in(notes_);
  }
  void TearDown() override { shell::os::keep_notes_in(""); }

  // O_EXCL makes the call fail instead of opening a file already under the name, so each success
  // is a file this test has just made, with mode 0600.
  int make(const std::string& path) { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); }
  // The notes folder need not exist; when it does not, the count is zero.
  std::size_t notes() const {
    return fs::exists(notes_) ? static_cast<std::size_t>(std::distance(fs::directory_iterator(notes_), {})) : 0;
  }

  TempFolder t_;
  std::string notes_;
};

TEST_F(CreatedFiles, AFileNotKeptIsTakenBackButNeverOneThatTookItsName) {
  using Note = shell::os::CreatedFile::Note;
  const std::string kept = t_.at("kept.pcm"), dropped = t_.at("dropped.pcm"), replaced = t_.at("replaced.pcm");
  {
    int fd = make(kept);
    // The descriptor is closed right after construction, so the object must recognise its file
    // later without holding it open.
    shell::os::CreatedFile file(kept, fd, Note::none);
    ::close(fd);
    file.keep();
  }
  {
    int fd = make(dropped);
    shell::os::CreatedFile file(dropped, fd, Note::while_written);
    ::close(fd);
    // The count of one, taken while dropped's object is alive, shows that kept left no note
    // behind.
    EXPECT_EQ(notes(), 1u);
  }
  {
    int fd = make(replaced);
    shell::os::CreatedFile file(replaced, fd, Note::while_written);
    ::close(fd);
    // Someone else's file now stands under the name.
    fs::remove(replaced);
    write(replaced + ".other", "theirs");
    fs::rename(replaced + ".other", replaced);
  }
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_FALSE(fs::exists(dropped));
  // The file that took the name survives the object's destruction, so the object can tell its own
  // file from a newcomer under the same name.
  EXPECT_EQ(read(replaced), "theirs");
  // No notes remain: each object takes its note with it, whether or not it removed its file.
  EXPECT_EQ(notes(), 0u);
}

TEST_F(CreatedFiles, TheNextStartRemovesWhatACrashLeftAndNothingElse) {
  using Note = shell::os::CreatedFile::Note;
  const std::string half = t_.at(".report.doc.0123456789ab.tmp"), pcm = t_.at("vlm_temp_audio_1.pcm"),
                    theirs = t_.at("vlm_temp_audio_2.pcm"), done = t_.at("vlm_temp_audio_3.pcm");
  write(t_.at("report.doc"), "the user's document");
  pid_t child = ::fork();
  if (child == 0) {
    // A run that ends mid-write: its objects never go out of scope.
    int a = make(half), b = make(pcm), c = make(theirs), d = make(done);
    // These objects are allocated and never deleted, so no destructor runs, just as in a crash.
    auto* writing = new shell::os::CreatedFile(half, a, Note::while_written);
    auto* streaming = new shell::os::CreatedFile(pcm, b, Note::until_next_start);
    auto* other = new shell::os::CreatedFile(theirs, c, Note::until_next_start);
    shell::os::CreatedFile finished(done, d, Note::while_written);
    // _exit also skips finished's destructor, so the count of three below shows that keep itself
    // removes the file's note.
    finished.keep();
    (void)writing, (void)streaming, (void)other;
    ::_exit(0);
  }
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  ASSERT_TRUE(fs::exists(half));
  ASSERT_TRUE(fs::exists(pcm));
  // Three notes remain, for half, pcm and theirs; keep dropped done's note.
  EXPECT_EQ(notes(), 3u);
  // One of the three was removed and its name taken by a file of someone else's.
  fs::remove(theirs);
  write(theirs, "not ours");

  // The returned count is the number of files removed: half and pcm, but not theirs, whose name
  // now holds another file.
  EXPECT_EQ(shell::os::remove_noted_leftovers(notes_), 2u);
  EXPECT_FALSE(fs::exists(half));
  EXPECT_FALSE(fs::exists(pcm));
  EXPECT_EQ(read(theirs), "not ours");
  EXPECT_TRUE(fs::exists(done));
  // report.doc, whose name the half-written file's name resembles, stays untouched.
  EXPECT_EQ(read(t_.at("report.doc")), "the user's document");
  EXPECT_EQ(notes(), 0u);
}

TEST_F(CreatedFiles, AFileNotedBeforeItWasMadeIsRemovedEvenIfACrashCameBeforeItsIdentity) {
  using Note = shell::os::CreatedFile::Note;
  const std::string bare = t_.at(".a.doc.000000000001.tmp"), known = t_.at(".a.doc.000000000002.tmp"),
                    older = t_.at(".a.doc.000000000003.tmp"), link = t_.at(".a.doc.000000000004.tmp"),
                    never = t_.at(".a.doc.000000000005.tmp");
  // A file of someone else's that stood under its name before the note was written.
  write(older, "theirs");
  fs::create_symlink(t_.at("a.doc"), link);
  write(t_.at("a.doc"), "the user's document");
  pid_t child = ::fork();
  if (child == 0) {
    // The crash comes the instant the first file exists, before its identity is noted.
    shell::os::note_before_making(bare);
    ::close(make(bare));
    // The second is noted whole; the others never come to be made by this run.
    std::string noted = shell::os::note_before_making(known);
    // Passing noted hands the note over to the object. The object is then leaked, so the crash
    // leaves the note in place as a complete record.
    new shell::os::CreatedFile(known, make(known), Note::while_written, noted);
    shell::os::note_before_making(older);
    shell::os::note_before_making(link);
    shell::os::note_before_making(never);
    ::_exit(0);
  }
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  // There is one note for each call to note_before_making, five in all, whether or not the file
  // was ever made.
  ASSERT_EQ(notes(), 5u);
  // The older file's note is as new as a note can be: the file stood there well before it.
  for (const auto& entry : fs::directory_iterator(notes_)) {
    if (read(entry.path()).find(older) == std::string::npos) continue;
    // Pushing this note's time an hour ahead sets up the case the test names: a file under the
    // noted name that stood there well before the note was written.
    fs::last_write_time(entry.path(), fs::last_write_time(entry.path()) + std::chrono::hours(1));
  }

  // Only bare and known are removed. older stood before its note, link is a symbolic link made
  // before its note, and never was not made at all.
  EXPECT_EQ(shell::os::remove_noted_leftovers(notes_), 2u);
  EXPECT_FALSE(fs::exists(bare));
  EXPECT_FALSE(fs::exists(known));
  EXPECT_EQ(read(older), "theirs");
  // The link stays and its target is untouched, so the cleanup does not act through the link.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read(t_.at("a.doc")), "the user's document");
  EXPECT_EQ(notes(), 0u);
}

TEST_F(CreatedFiles, ANoteWrittenBeforeAFileThatWasNeverMadeGoesWithTheFailure) {
  const std::string path = t_.at("never.pcm");
  std::string note = shell::os::note_before_making(path);
  EXPECT_EQ(notes(), 1u);
  // drop_note_before_making serves a file that failed to be made: the note goes, and nothing else
  // is touched.
  shell::os::drop_note_before_making(note);
  EXPECT_EQ(notes(), 0u);
  // Taken over by the file's own record, the note goes with the file.
  note = shell::os::note_before_making(path);
  {
    int fd = make(path);
    // Given the note, the object takes it over, so there is still one note rather than two, and
    // that note leaves with the file.
    shell::os::CreatedFile file(path, fd, shell::os::CreatedFile::Note::while_written, note);
    ::close(fd);
    EXPECT_EQ(notes(), 1u);
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(notes(), 0u);
}

}  // namespace

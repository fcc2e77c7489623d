#include "os/created_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "os/fd.h"

namespace shell::os {

namespace {

std::mutex notes_mutex;
std::string notes_folder;  // guarded by notes_mutex
std::atomic<unsigned long> next_note{0};

std::string current_notes_folder() {
  std::lock_guard l(notes_mutex);
  return notes_folder;
}

// The identity of the open file `fd`; false when it is no regular file.
bool identity_of(int fd, FileIdentity& id) {
  struct statx st {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_INO | STATX_BTIME, &st) != 0) return false;
  if (!S_ISREG(st.stx_mode)) return false;
  id.dev = (static_cast<unsigned long long>(st.stx_dev_major) << 32) | st.stx_dev_minor;
  id.ino = st.stx_ino;
  id.has_birth = (st.stx_mask & STATX_BTIME) != 0;
  id.born_sec = id.has_birth ? st.stx_btime.tv_sec : 0;
  id.born_nsec = id.has_birth ? st.stx_btime.tv_nsec : 0;
  // The inode's generation, drawn anew for every inode where the file system keeps one: an inode
  // number freed and given to a new file within the same clock tick still tells them apart.
  int generation = 0;
  id.has_generation = ::ioctl(fd, FS_IOC_GETVERSION, &generation) == 0;
  id.generation = id.has_generation ? static_cast<unsigned>(generation) : 0;
  return true;
}

bool same(const FileIdentity& a, const FileIdentity& b) {
  return a.dev == b.dev && a.ino == b.ino && a.has_birth == b.has_birth && a.born_sec == b.born_sec &&
         a.born_nsec == b.born_nsec && a.has_generation == b.has_generation && a.generation == b.generation;
}

bool is_file(const std::string& path, const FileIdentity& noted) {
  // Opened without following a link and without waiting on a FIFO, only to be looked at.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  FileIdentity now;
  return fd.valid() && identity_of(fd.get(), now) && same(now, noted);
}

// A note: "DEV INO BIRTH-SECONDS BIRTH-NANOSECONDS HAS-BIRTH GENERATION HAS-GENERATION" on the
// first line, then the path as it is (it may hold any byte but NUL).
std::string note_text(const std::string& path, const FileIdentity& id) {
  return std::to_string(id.dev) + " " + std::to_string(id.ino) + " " + std::to_string(id.born_sec) + " " +
         std::to_string(id.born_nsec) + " " + (id.has_birth ? "1" : "0") + " " + std::to_string(id.generation) + " " +
         (id.has_generation ? "1" : "0") + "\n" + path;
}

// A note written before its file was made names the path alone: "pending" on the first line.
constexpr std::string_view kPending = "pending";

bool read_note(const std::string& note, std::string& path, FileIdentity& id, bool& pending) {
  std::ifstream in(note, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t line = text.find('\n');
  if (line == std::string::npos) return false;
  pending = std::string_view(text).substr(0, line) == kPending;
  if (pending) {
    path = text.substr(line + 1);
    return !path.empty() && path.front() == '/';
  }
  int has_birth = 0, has_generation = 0;
  if (std::sscanf(text.substr(0, line).c_str(), "%llu %llu %lld %u %d %u %d", &id.dev, &id.ino, &id.born_sec,
                  &id.born_nsec, &has_birth, &id.generation, &has_generation) != 7)
    return false;
  id.has_birth = has_birth == 1;
  id.has_generation = has_generation == 1;
  path = text.substr(line + 1);
  return !path.empty() && path.front() == '/';
}

// A note is read by another process, in whatever folder it was started.
std::string absolute(std::string path) {
  if (!path.empty() && path.front() != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd)) path = std::string(cwd) + "/" + path;
  }
  return path;
}

bool write_note(const std::string& name, const std::string& text) {
  UniqueFd out(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!out.valid()) return false;
  if (!write_all(out.get(), text.data(), text.size()) || !out.close()) {
    ::unlink(name.c_str());
    return false;
  }
  return true;
}

std::string new_note_name(const std::string& folder) {
  return folder + "/" + std::to_string(::getpid()) + "-" + std::to_string(next_note++);
}

// Whether the file at `path` is one of this user's regular files made after the note `note`
// was written: what a crash between making the file and noting its identity leaves. A file
// system may keep its times in whole seconds, or in two-second steps: they are given leeway.
bool made_after_note(const std::string& path, const std::string& note) {
  struct stat noted {};
  if (::stat(note.c_str(), &noted) != 0) return false;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  struct statx st {};
  if (!fd.valid() || ::statx(fd.get(), "", AT_EMPTY_PATH, STATX_TYPE | STATX_UID | STATX_CTIME | STATX_BTIME, &st) != 0)
    return false;
  if (!S_ISREG(st.stx_mode) || st.stx_uid != ::geteuid()) return false;
  const long long made = (st.stx_mask & STATX_BTIME) ? st.stx_btime.tv_sec : st.stx_ctime.tv_sec;
  return made + 2 >= static_cast<long long>(noted.st_mtim.tv_sec);
}

}  // namespace

void keep_notes_in(std::string folder) {
  if (!folder.empty()) ::mkdir(folder.c_str(), 0700);
  std::lock_guard l(notes_mutex);
  notes_folder = std::move(folder);
}

std::size_t remove_noted_leftovers(const std::string& folder) {
  std::size_t removed = 0;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return 0;
  std::vector<std::string> notes;
  while (dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") notes.push_back(folder + "/" + entry->d_name);
  }
  ::closedir(dir);
  for (const auto& note : notes) {
    std::string path;
    FileIdentity id;
    bool pending = false;
    // A name starting with a dot is a note's new text that a crash stopped before it took its place.
    const bool whole = note[note.rfind('/') + 1] != '.';
    if (whole && read_note(note, path, id, pending) && (pending ? made_after_note(path, note) : is_file(path, id)) &&
        ::unlink(path.c_str()) == 0)
      ++removed;
    ::unlink(note.c_str());
  }
  return removed;
}

std::string note_before_making(const std::string& path) {
  const std::string folder = current_notes_folder();
  const std::string absolute_path = absolute(path);
  if (folder.empty() || absolute_path.empty() || absolute_path.front() != '/') return {};
  std::string name = new_note_name(folder);
  return write_note(name, std::string(kPending) + "\n" + absolute_path) ? name : std::string();
}

void drop_note_before_making(const std::string& note) {
  if (!note.empty()) ::unlink(note.c_str());
}

CreatedFile::CreatedFile(std::string path, int fd, Note note, std::string noted_before)
    : path_(absolute(std::move(path))), note_(note) {
  // Whatever becomes of the note written before the file was made, it names the path alone.
  struct DropUnlessTaken {
    std::string& note;
    ~DropUnlessTaken() { drop_note_before_making(note); }
  } pending{noted_before};
  if (!identity_of(fd, id_)) {
    // A file whose identity is unknown is never removed.
    path_.clear();
    return;
  }
  if (note_ == Note::none || path_.empty() || path_.front() != '/') return;
  const std::string folder = current_notes_folder();
  if (folder.empty()) return;
  const std::string text = note_text(path_, id_);
  if (noted_before.empty()) {
    std::string name = new_note_name(folder);
    if (write_note(name, text)) note_path_ = std::move(name);
    return;
  }
  // The identity replaces the path-only note in one step: at no moment is the file unnoted.
  // Should that fail, the path-only note stays the file's note.
  const std::string fresh = folder + "/." + noted_before.substr(noted_before.rfind('/') + 1);
  if (write_note(fresh, text) && ::rename(fresh.c_str(), noted_before.c_str()) != 0) ::unlink(fresh.c_str());
  note_path_ = std::exchange(noted_before, {});
}

CreatedFile::CreatedFile(CreatedFile&& other) noexcept
    : path_(std::exchange(other.path_, {})),
      id_(other.id_),
      note_(other.note_),
      note_path_(std::exchange(other.note_path_, {})) {}

CreatedFile& CreatedFile::operator=(CreatedFile&& other) noexcept {
  if (this != &other) {
    take_back();
    path_ = std::exchange(other.path_, {});
    id_ = other.id_;
    note_ = other.note_;
    note_path_ = std::exchange(other.note_path_, {});
  }
  return *this;
}

CreatedFile::~CreatedFile() { take_back(); }

void CreatedFile::keep() {
  if (note_ != Note::until_next_start) drop_note();
  note_path_.clear();
  path_.clear();
}

void CreatedFile::take_back() {
  if (!path_.empty() && is_file(path_, id_)) ::unlink(path_.c_str());
  path_.clear();
  drop_note();
}

void CreatedFile::drop_note() {
  if (!note_path_.empty()) ::unlink(note_path_.c_str());
  note_path_.clear();
}

}  // namespace shell::os

#pragma once
// Files the program makes and may have to take back: the temporary copy of an atomic replace
// beside a document, a file a write created and could not finish, a medium's PCM in the temporary
// folder. While such a file may outlive a crash it is noted in the program's data folder (its path
// and its identity, device and inode), and the next start removes what the notes name. A file is
// only ever removed while it is still the very file noted, never another one that took its name.
#include <sys/types.h>
#include <cstddef>
#include <string>

namespace shell::os {

// What tells one file from another that later took its name and even its inode number: the
// device, the inode and, where the file system keeps them, the birth time and the inode's generation.
struct FileIdentity {
  unsigned long long dev = 0, ino = 0;
  long long born_sec = 0;
  unsigned born_nsec = 0;
  bool has_birth = false;
  unsigned generation = 0;
  bool has_generation = false;
};

// The folder of the notes, in the data folder that this process holds alone; until it is set
// nothing is noted. Set once at start-up, before any file is made.
void keep_notes_in(std::string folder);

// Removes every noted file that still is the file noted, then every note in `folder`; answers
// how many files went. Run at start-up, before anything is noted again.
std::size_t remove_noted_leftovers(const std::string& folder);

// Notes `path` before a file is made there, so that a crash at any moment after it exists
// leaves it noted; gives the note, for the CreatedFile of the file made to take over ("" when
// nothing is noted). The next start removes a file at the path only if it was made after the
// note, is a regular file and is the user's own.
std::string note_before_making(const std::string& path);
// The note of a file whose making failed.
void drop_note_before_making(const std::string& note);

class CreatedFile {
 public:
  // How long the file stays noted: while it is being written (a temporary copy, renamed or
  // removed when done), or until the next start (a temporary file that is kept for a while).
  enum class Note { none, while_written, until_next_start };

  CreatedFile() = default;
  // `fd` is the file just created at `path` by this process; `noted_before` the note written
  // before it was made, if any, which this takes over (or drops).
  CreatedFile(std::string path, int fd, Note note, std::string noted_before = {});
  CreatedFile(CreatedFile&& other) noexcept;
  CreatedFile& operator=(CreatedFile&& other) noexcept;
  CreatedFile(const CreatedFile&) = delete;
  CreatedFile& operator=(const CreatedFile&) = delete;
  // Unless kept: the file goes (while it still is the file made), and so does its note.
  ~CreatedFile();

  // The file stays; a note `while_written` goes, one `until_next_start` stays.
  void keep();
  bool empty() const { return path_.empty(); }

 private:
  void take_back();
  void drop_note();

  std::string path_;
  FileIdentity id_;
  Note note_ = Note::none;
  std::string note_path_;
};

}  // namespace shell::os

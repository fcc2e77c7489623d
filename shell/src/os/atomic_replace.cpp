#include "os/atomic_replace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <random>

#include "os/created_file.h"
#include "os/error.h"
#include "os/fd.h"

namespace shell::os {

namespace {

std::string random_suffix() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  static constexpr char digits[] = "0123456789abcdef";
  std::uint64_t value = generator();
  std::string suffix(12, '0');
  for (char& c : suffix) {
    c = digits[value & 0xF];
    value >>= 4;
  }
  return suffix;
}

// The process's umask, read without changing it (umask(2) would, for every thread at once).
mode_t current_umask() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8) & 0777);
  return 022;
}

}  // namespace

Result<void> replace_file_atomically(const std::string& target, const void* data, std::size_t size,
                                     const struct stat* existing) {
  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash == 0 ? 1 : slash);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  // Keep the temporary name within the file-name limit even for the longest target names.
  const std::string stem = "." + name.substr(0, 200) + ".";

  std::string temp;
  std::string note;
  UniqueFd fd;
  for (int attempt = 0; attempt < 100 && !fd.valid(); ++attempt) {
    temp = folder + "/" + stem + random_suffix() + ".tmp";
    // Noted before it is made and while it exists, so that a crash before the rename, even
    // the instant it appears, leaves nothing for good.
    note = note_before_making(temp);
    // The owner's alone while the bytes go in: the folder may be a shared one, and whoever opened
    // the file meanwhile would keep reading it whatever its mode became later.
    fd.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) {
      const int error = errno;
      drop_note_before_making(note);
      if (error != EEXIST) return os_error(error);
    }
  }
  if (!fd.valid()) return os_error(EEXIST);

  CreatedFile created(temp, fd.get(), CreatedFile::Note::while_written, std::move(note));
  auto fail = [&](Error error) -> Result<void> {
    fd.reset();
    created = CreatedFile();
    return error;
  };

  if (existing && (existing->st_uid != ::geteuid() || existing->st_gid != ::getegid())) {
    [[maybe_unused]] int ignored = ::fchown(fd.get(), existing->st_uid, existing->st_gid);
  }
  if (auto written = write_all(fd.get(), data, size); !written) return fail(err(written.error()));
  // Then the file's own permissions: the old file's, or for a new one those the umask leaves, as
  // for any created file. They are set after the owner, since a change of owner clears set-id bits.
  const mode_t mode = existing ? existing->st_mode & 07777 : 0666 & ~current_umask();
  if (::fchmod(fd.get(), mode) != 0) return fail(os_error());
  if (::fsync(fd.get()) != 0) return fail(os_error());
  if (!fd.close()) return fail(os_error());
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(os_error());
  created.keep();

  // Make the rename itself durable; the content is already safe, so a failure here is not one.
  UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder_fd.valid()) ::fsync(folder_fd.get());
  return ok();
}

}  // namespace shell::os

#include "file_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "memory_hint.h"
#include "os/atomic_replace.h"
#include "os/error.h"
#include "os/fd.h"
#include "os/open_resolved.h"
#include "os/resolve_path.h"
#include "text_decoders.h"

namespace app::files {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

bool starts_with(std::string_view bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() && bytes.substr(0, prefix.size()) == prefix;
}

// Text that is not UTF-8 as a whole. A byte-order mark decides the encoding whatever the
// candidate would be, so a marked file is decoded by its mark or not at all; an unmarked one is
// tried as gb18030 and then as windows-1252, which takes anything.
std::optional<std::string> decode_not_utf8(std::string_view bytes) {
  if (starts_with(bytes, kUtf8Bom)) {
    std::string_view rest = bytes.substr(3);
    if (is_valid_utf8(rest)) return std::string(rest);
    return std::nullopt;
  }
  if (starts_with(bytes, "\xFF\xFE")) return decode_utf16le(bytes.substr(2));
  if (starts_with(bytes, "\xFE\xFF")) return decode_utf16be(bytes.substr(2));
  if (auto text = decode_gb18030(bytes)) return text;
  return decode_windows1252(bytes);
}

// decode_text for bytes the caller gives up, so that UTF-8 text (the usual case) is returned
// without a copy.
std::optional<std::string> decode_owned(std::string bytes) {
  if (is_valid_utf8(bytes)) {
    if (starts_with(bytes, kUtf8Bom)) bytes.erase(0, 3);
    return bytes;
  }
  return decode_not_utf8(bytes);
}

using shell::os::os_error;
using shell::os::write_all;
using Fd = shell::os::UniqueFd;

// The path with every link followed (os/resolve_path.h: a link planted in a shared folder by
// another user is refused); a relative path is taken from the working folder.
shell::Result<std::string> resolved_path(const std::string& path) {
  if (!path.empty() && path[0] == '/') return shell::os::resolve_path(path);
  std::string folder(PATH_MAX, '\0');
  if (!::getcwd(folder.data(), folder.size())) return os_error(errno);
  folder.resize(std::strlen(folder.c_str()));
  if (folder.back() != '/') folder += '/';
  return shell::os::resolve_path(folder + path);
}

// Writes in place, for targets that are not regular files (a device or a pipe): those cannot be
// replaced by a rename, and replacing a device node would be far worse than a partial write.
shell::Result<void> write_in_place(const std::string& target, std::string_view bytes) {
  // A FIFO nobody reads fails at once instead of holding a worker.
  Fd fd(::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  if (fd.get() < 0) return os_error(errno);
  if (int flags = ::fcntl(fd.get(), F_GETFL); flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  if (auto written = write_all(fd.get(), bytes.data(), bytes.size()); !written) return written;
  if (!fd.close()) return os_error(errno);
  return shell::ok();
}

// Writes `bytes` to a new file in the target's folder, flushes it and renames it over the target.
shell::Result<void> replace_file(const std::string& target, std::string_view bytes) {
  struct stat existing;
  const bool exists = ::lstat(target.c_str(), &existing) == 0;
  if (!exists && errno != ENOENT) return os_error(errno);
  if (exists) {
    // The target was resolved without links: one there now was put in its place since.
    if (S_ISLNK(existing.st_mode)) return os_error(ELOOP);
    if (S_ISDIR(existing.st_mode)) return os_error(EISDIR);
    if (!S_ISREG(existing.st_mode)) return write_in_place(target, bytes);
    // A file the caller may not write stays as it is, even though its folder would allow
    // replacing it.
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) return os_error(errno);
  }

  return shell::os::replace_file_atomically(target, bytes.data(), bytes.size(), exists ? &existing : nullptr);
}

}  // namespace

std::optional<std::string> decode_text(std::string_view bytes) {
  if (is_valid_utf8(bytes)) {
    if (starts_with(bytes, kUtf8Bom)) bytes.remove_prefix(3);
    return std::string(bytes);
  }
  return decode_not_utf8(bytes);
}

shell::Result<std::string> read_text_file(const std::string& path) {
  auto resolved = resolved_path(path);
  if (!resolved) return shell::err(resolved.error());
  // Opened without blocking, so that a FIFO cannot hold a worker; only a regular file of
  // bounded size is read (a device such as /dev/zero never ends). No link is followed on the
  // way: the path was resolved, and one there now was swapped in since.
  auto opened = shell::os::open_resolved(resolved.value(), O_RDONLY | O_NONBLOCK);
  if (!opened) return shell::err(opened.error());
  Fd fd = std::move(opened).value();
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return os_error(errno);
  if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
  if (!S_ISREG(st.st_mode)) return shell::err(std::string(kNotRegularText));
  if (static_cast<std::uint64_t>(st.st_size) > kMaxTextFileSize) return shell::err(std::string(kTooLargeText));

  // Sized from the file, with one spare byte so that reaching the end needs no second buffer;
  // a file that grows while being read still is read to its end.
  std::string bytes;
  resize_buffer(bytes, std::max<std::size_t>(static_cast<std::size_t>(st.st_size) + 1, 4096));
  std::size_t length = 0;
  for (;;) {
    if (length == bytes.size()) {
      if (length > kMaxTextFileSize) return shell::err(std::string(kTooLargeText));
      resize_buffer(bytes, bytes.size() * 2);
    }
    const ssize_t got = ::read(fd.get(), bytes.data() + length, bytes.size() - length);
    if (got < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (got == 0) break;
    length += static_cast<std::size_t>(got);
  }
  if (!fd.close()) return os_error(errno);
  bytes.resize(length);

  auto text = decode_owned(std::move(bytes));
  if (!text) return shell::err(std::string(kUnknownEncodingText));
  return std::move(*text);
}

shell::Result<void> write_text_file(const std::string& path, std::string_view content) {
  // Opening "" or a name ending in a slash for writing fails the same way.
  if (path.empty()) return os_error(ENOENT);
  if (path.back() == '/') return os_error(EISDIR);

  std::string bytes;
  bytes.reserve(kUtf8Bom.size() + content.size());
  bytes.append(kUtf8Bom);
  bytes.append(content);

  auto target = resolved_path(path);
  if (!target.ok()) return shell::err(target.error());
  if (target.value().back() == '/') return os_error(EISDIR);
  return replace_file(target.value(), bytes);
}

}  // namespace app::files

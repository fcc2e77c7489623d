#pragma once
// The operating-system side of the file commands: plain POSIX calls on paths the plugin has
// already checked and resolved. Failures are the system's own description followed by
// " (os error N)". Everything here blocks and runs on the worker pool.
#include <cstdint>
#include <optional>
#include <string>

#include "core/invocation.h"
#include "core/result.h"
#include "os/error.h"
#include "os/fd.h"

namespace shell::plugins::fs {

using os::os_error_text;

struct OpenOptions {
  bool read = false, write = false, append = false, truncate = false, create = false, create_new = false;
  std::uint32_t mode = 0666;
};
// Reads the page's options object (its mode aside, which the plugin checks); with no access mode
// named the file is opened for reading.
OpenOptions open_options_from(const Json& options);
// open(2) flags for the options, or the error of an impossible combination (truncate or create
// without write access, no access at all).
Result<int> open_flags(const OpenOptions& o);
// Opens a resolved path; a last component that has become a link since it was resolved is not followed.
Result<int> open_file(const std::string& path, const OpenOptions& o);

using os::write_all;
// Reads until `len` bytes or the end of the file; fewer bytes only at the end.
Result<Bytes> read_up_to(int fd, std::uint64_t len);
// The whole of a regular file, refused (with its size) when it holds more than `most` bytes.
Result<Bytes> read_whole(const std::string& path, std::uint64_t most);
Result<Bytes> read_whole_fd(int fd, std::uint64_t most);
std::string too_large_text(std::uint64_t size, std::uint64_t most);

// {isFile, isDirectory, isSymlink, size, mtime, atime, birthtime, readonly, fileAttributes, dev,
// ino, mode, nlink, uid, gid, rdev, blksize, blocks}; times in milliseconds since the epoch, null
// where the file system keeps none.
Result<Json> stat_path(const std::string& path, bool follow);
Result<Json> stat_fd(int fd);

Result<std::uint64_t> seek(int fd, std::int64_t offset, int whence);
Result<Json> read_dir(const std::string& path);
Result<void> make_dir(const std::string& path, bool recursive, std::uint32_t mode);
Result<void> remove_entry(const std::string& path, bool recursive);
Result<void> copy_file(const std::string& from, const std::string& to);
Result<void> rename_entry(const std::string& from, const std::string& to);
Result<void> truncate_path(const std::string& path, std::uint64_t len);
Result<void> truncate_fd(int fd, std::uint64_t len);
Result<bool> exists(const std::string& path);

// UTF-8 text from bytes, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(const Bytes& bytes);

}  // namespace shell::plugins::fs

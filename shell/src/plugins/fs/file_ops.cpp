#include "plugins/fs/file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "os/open_resolved.h"
#include "plugins/fs/scoped_path.h"

namespace shell::plugins::fs {

namespace {

using os::open_resolved;
using os::open_resolved_parent;
using os::os_error;
using os::UniqueFd;

// Every path here was resolved by the scope check, links and all. A link met on the way now was
// put there since: the path no longer leads where the check saw it lead, so it is refused.
Error refused(const std::string& path, const std::string& error) {
  return error == os::os_error_text(ELOOP) ? err(forbidden_text(path)) : err(error);
}

Result<UniqueFd> open_checked(const std::string& path, int flags, mode_t mode = 0) {
  auto fd = open_resolved(path, flags, mode);
  if (!fd) return refused(path, fd.error());
  return fd;
}

Result<os::ResolvedEntry> parent_checked(const std::string& path) {
  auto entry = open_resolved_parent(path);
  if (!entry) return refused(path, entry.error());
  return entry;
}

constexpr const char* not_regular_text = "not a regular file";

Json millis(const struct statx_timestamp& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + static_cast<std::int64_t>(t.tv_nsec / 1000000);
}

Json info_from(const struct statx& st) {
  auto type = st.stx_mode & S_IFMT;
  Json j;
  j["isFile"] = type == S_IFREG;
  j["isDirectory"] = type == S_IFDIR;
  j["isSymlink"] = type == S_IFLNK;
  j["size"] = st.stx_size;
  j["mtime"] = (st.stx_mask & STATX_MTIME) ? millis(st.stx_mtime) : Json(nullptr);
  j["atime"] = (st.stx_mask & STATX_ATIME) ? millis(st.stx_atime) : Json(nullptr);
  j["birthtime"] = (st.stx_mask & STATX_BTIME) ? millis(st.stx_btime) : Json(nullptr);
  // No write bit for anyone: what a file manager would show as read-only.
  j["readonly"] = (st.stx_mode & 0222) == 0;
  j["fileAttributes"] = nullptr;
  j["dev"] = (static_cast<std::uint64_t>(st.stx_dev_major) << 32) | st.stx_dev_minor;
  j["ino"] = st.stx_ino;
  j["mode"] = st.stx_mode;
  j["nlink"] = st.stx_nlink;
  j["uid"] = st.stx_uid;
  j["gid"] = st.stx_gid;
  j["rdev"] = (static_cast<std::uint64_t>(st.stx_rdev_major) << 32) | st.stx_rdev_minor;
  j["blksize"] = st.stx_blksize;
  j["blocks"] = st.stx_blocks;
  return j;
}

Result<struct statx> statx_of(int dirfd, const char* path, int flags) {
  struct statx st {};
  if (::statx(dirfd, path, flags, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) return os_error();
  return st;
}

}  // namespace

OpenOptions open_options_from(const Json& options) {
  OpenOptions o;
  if (!options.is_object()) {
    o.read = true;
    return o;
  }
  auto flag = [&](const char* key) {
    auto it = options.find(key);
    return it != options.end() && it->is_boolean() && it->get<bool>();
  };
  o.read = flag("read");
  o.write = flag("write");
  o.append = flag("append");
  o.truncate = flag("truncate");
  o.create = flag("create");
  o.create_new = flag("createNew");
  if (!o.read && !o.write && !o.append) o.read = true;
  return o;
}

Result<int> open_flags(const OpenOptions& o) {
  bool writes = o.write || o.append;
  // Truncating or creating a file one may not write to makes no sense; the system would
  // even truncate a file opened read-only.
  if (!o.read && !writes) return os_error(EINVAL);
  if ((o.truncate || o.create || o.create_new) && !writes) return os_error(EINVAL);
  if (o.truncate && o.append) return os_error(EINVAL);
  int flags = O_CLOEXEC | O_NOFOLLOW;
  flags |= o.read && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
  if (o.append) flags |= O_APPEND;
  if (o.truncate) flags |= O_TRUNC;
  if (o.create_new)
    flags |= O_CREAT | O_EXCL;
  else if (o.create)
    flags |= O_CREAT;
  return flags;
}

Result<int> open_file(const std::string& path, const OpenOptions& o) {
  auto flags = open_flags(o);
  if (!flags) return err(flags.error());
  // Opened without blocking (a FIFO would hold the worker until a writer came), then only a
  // regular file is kept: devices, FIFOs and sockets are no files to the page.
  auto opened = open_checked(path, flags.value() | O_NONBLOCK, static_cast<mode_t>(o.mode));
  if (!opened) return err(opened.error());
  UniqueFd file = std::move(opened).value();
  struct stat st;
  if (::fstat(file.get(), &st) != 0) return os_error();
  if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
  if (!S_ISREG(st.st_mode)) return err(not_regular_text);
  if (int f = ::fcntl(file.get(), F_GETFL); f >= 0) ::fcntl(file.get(), F_SETFL, f & ~O_NONBLOCK);
  return file.release();
}

Result<Bytes> read_up_to(int fd, std::uint64_t len) {
  if (len == 0) return Bytes{};
  std::uint64_t want = std::min<std::uint64_t>(len, std::numeric_limits<std::size_t>::max() / 2);
  // Start with what the file still holds, so that a generous `len` costs no memory.
  std::uint64_t first = std::min<std::uint64_t>(want, 64 * 1024);
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    off_t pos = ::lseek(fd, 0, SEEK_CUR);
    if (pos >= 0 && st.st_size > pos)
      first = std::min<std::uint64_t>(want, static_cast<std::uint64_t>(st.st_size - pos));
  }
  Bytes out;
  try {
    out.resize(static_cast<std::size_t>(first));
    std::size_t got = 0;
    while (got < want) {
      if (got == out.size()) out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(want, out.size() * 2 + 1)));
      ssize_t n = ::read(fd, out.data() + got, out.size() - got);
      if (n < 0) {
        if (errno == EINTR) continue;
        return os_error();
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    out.resize(got);
  } catch (const std::bad_alloc&) {
    return os_error(ENOMEM);
  }
  return out;
}

std::string too_large_text(std::uint64_t size, std::uint64_t most) {
  return "the file is too large to read in one answer: " + std::to_string(size) + " bytes (at most " +
         std::to_string(most) + ")";
}

Result<Bytes> read_whole_fd(int fd, std::uint64_t most) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return os_error();
  if (static_cast<std::uint64_t>(st.st_size) > most) return err(too_large_text(st.st_size, most));
  // A file that grows meanwhile gives what it held up to the limit and one byte more: refused too.
  auto bytes = read_up_to(fd, most + 1);
  if (bytes && bytes.value().size() > most) return err(too_large_text(bytes.value().size(), most));
  return bytes;
}

Result<Bytes> read_whole(const std::string& path, std::uint64_t most) {
  OpenOptions o;
  o.read = true;
  auto fd = open_file(path, o);
  if (!fd) return err(fd.error());
  UniqueFd file(fd.value());
  return read_whole_fd(file.get(), most);
}

Result<Json> stat_path(const std::string& path, bool follow) {
  if (follow) {
    // What the path leads to, opened for its description only (a FIFO does not block that).
    auto fd = open_checked(path, O_PATH);
    if (!fd) return err(fd.error());
    return stat_fd(fd.value().get());
  }
  auto entry = parent_checked(path);
  if (!entry) return err(entry.error());
  const auto& e = entry.value();
  auto st = statx_of(e.folder.get(), e.name.empty() ? "" : e.name.c_str(),
                     AT_SYMLINK_NOFOLLOW | (e.name.empty() ? AT_EMPTY_PATH : 0));
  if (!st) return err(st.error());
  return info_from(st.value());
}

Result<Json> stat_fd(int fd) {
  auto st = statx_of(fd, "", AT_EMPTY_PATH);
  if (!st) return err(st.error());
  return info_from(st.value());
}

Result<std::uint64_t> seek(int fd, std::int64_t offset, int whence) {
  off_t pos = ::lseek(fd, static_cast<off_t>(offset), whence);
  if (pos < 0) return os_error();
  return static_cast<std::uint64_t>(pos);
}

Result<Json> read_dir(const std::string& path) {
  auto opened = open_checked(path, O_RDONLY | O_DIRECTORY);
  if (!opened) return err(opened.error());
  int dfd = opened.value().release();
  DIR* dir = fdopendir(dfd);
  if (!dir) {
    int e = errno;
    ::close(dfd);
    return os_error(e);
  }
  Json entries = Json::array();
  errno = 0;
  while (dirent* d = ::readdir(dir)) {
    std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    unsigned type = d->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (fstatat(dfd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
    }
    // An entry is described as itself: a link is a link, whatever it points to.
    entries.push_back({{"name", std::string(name)},
                       {"isFile", type == DT_REG},
                       {"isDirectory", type == DT_DIR},
                       {"isSymlink", type == DT_LNK}});
    errno = 0;
  }
  int e = errno;
  closedir(dir);
  if (e != 0) return os_error(e);
  return entries;
}

Result<void> make_dir(const std::string& path, bool recursive, std::uint32_t mode) {
  if (!recursive) {
    auto entry = parent_checked(path);
    if (!entry) return err(entry.error());
    if (entry.value().name.empty()) return os_error(EEXIST);
    if (::mkdirat(entry.value().folder.get(), entry.value().name.c_str(), static_cast<mode_t>(mode)) != 0)
      return os_error();
    return ok();
  }
  // Like "mkdir -p": every missing folder on the way, and no failure when it is already there;
  // each made inside the one before it, by descriptor, and none of them followed if a link.
  auto here = open_checked("/", O_PATH | O_DIRECTORY);
  if (!here) return err(here.error());
  UniqueFd dir = std::move(here).value();
  std::size_t i = 1;
  while (i <= path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string::npos) end = path.size();
    std::string name = path.substr(i, end - i);
    i = end + 1;
    if (name.empty()) continue;
    if (::mkdirat(dir.get(), name.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return os_error();
    int next = ::openat(dir.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      struct stat st;
      if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return err(forbidden_text(path));
      return os_error(errno == ENOTDIR ? EEXIST : errno);
    }
    dir.reset(next);
  }
  return ok();
}

Result<void> remove_entry(const std::string& path, bool recursive) {
  auto entry = parent_checked(path);
  if (!entry) return err(entry.error());
  const auto& e = entry.value();
  if (e.name.empty()) return os_error(EBUSY);
  struct stat st;
  if (::fstatat(e.folder.get(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return os_error();
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(e.folder.get(), e.name.c_str(), 0) != 0) return os_error();
    return ok();
  }
  if (!recursive) {
    if (::unlinkat(e.folder.get(), e.name.c_str(), AT_REMOVEDIR) != 0) return os_error();
    return ok();
  }
  // Links inside the folder are removed, never what they point to.
  return os::remove_tree_at(e.folder.get(), e.name);
}

Result<void> copy_file(const std::string& from, const std::string& to) {
  OpenOptions r;
  r.read = true;
  auto src = open_file(from, r);
  if (!src) return err(src.error());
  UniqueFd in(src.value());
  struct stat st;
  if (fstat(in.get(), &st) != 0) return os_error();
  if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
  // The copy takes the permission bits and no more: set-user-id, set-group-id and sticky bits
  // would make a program in the user's folders run as its maker, as every mode the plugin takes
  // from the page is kept within 0o777.
  const mode_t mode = st.st_mode & 0777;
  OpenOptions w;
  w.write = w.create = true;
  w.mode = mode;
  auto dst = open_file(to, w);
  if (!dst) return err(dst.error());
  UniqueFd out(dst.value());
  // Onto itself the copy would empty the file before a byte was read: asked of the file opened,
  // which is the one that will be written, and before it is emptied.
  struct stat dst_st;
  if (::fstat(out.get(), &dst_st) != 0) return os_error();
  if (dst_st.st_dev == st.st_dev && dst_st.st_ino == st.st_ino) return os_error(EINVAL);
  if (::ftruncate(out.get(), 0) != 0) return os_error();
  bool kernel_copy = true;
  std::vector<std::uint8_t> buffer;
  for (;;) {
    if (kernel_copy) {
      ssize_t n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, 1 << 30, 0);
      if (n > 0) continue;
      if (n == 0) break;
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return os_error();
      kernel_copy = false;
      buffer.resize(1 << 20);
    }
    ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error();
    }
    if (n == 0) break;
    if (auto w = write_all(out.get(), buffer.data(), static_cast<std::size_t>(n)); !w) return w;
  }
  if (fchmod(out.get(), mode) != 0) return os_error();
  return ok();
}

Result<void> rename_entry(const std::string& from, const std::string& to) {
  auto a = parent_checked(from);
  if (!a) return err(a.error());
  auto b = parent_checked(to);
  if (!b) return err(b.error());
  if (a.value().name.empty() || b.value().name.empty()) return os_error(EBUSY);
  if (::renameat(a.value().folder.get(), a.value().name.c_str(), b.value().folder.get(), b.value().name.c_str()) != 0)
    return os_error();
  return ok();
}

Result<void> truncate_fd(int fd, std::uint64_t len) {
  if (len > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return os_error(EFBIG);
  if (::ftruncate(fd, static_cast<off_t>(len)) != 0) return os_error();
  return ok();
}

Result<void> truncate_path(const std::string& path, std::uint64_t len) {
  OpenOptions o;
  o.write = true;
  auto fd = open_file(path, o);
  if (!fd) return err(fd.error());
  UniqueFd file(fd.value());
  return truncate_fd(file.get(), len);
}

Result<bool> exists(const std::string& path) {
  auto entry = open_resolved_parent(path);
  if (!entry) {
    if (entry.error() == os::os_error_text(ENOENT) || entry.error() == os::os_error_text(ENOTDIR)) return false;
    return refused(path, entry.error());
  }
  const auto& e = entry.value();
  if (e.name.empty()) return true;
  struct stat st;
  if (::fstatat(e.folder.get(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return os_error();
}

std::string utf8_lossy(const Bytes& bytes) {
  std::string out;
  out.reserve(bytes.size());
  static constexpr const char* replacement = "\xEF\xBF\xBD";
  std::size_t i = 0, n = bytes.size();
  while (i < n) {
    unsigned char c = bytes[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
      len = 2;
    else if (c == 0xE0)
      len = 3, lo = 0xA0;
    else if (c >= 0xE1 && c <= 0xEC)
      len = 3;
    else if (c == 0xED)
      len = 3, hi = 0x9F;
    else if (c >= 0xEE && c <= 0xEF)
      len = 3;
    else if (c == 0xF0)
      len = 4, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3)
      len = 4;
    else if (c == 0xF4)
      len = 4, hi = 0x8F;
    if (len == 0) {
      out += replacement;
      ++i;
      continue;
    }
    // A sequence cut short is replaced once, as far as it went (the WHATWG decoder's rule).
    std::size_t j = 1;
    for (; j < len && i + j < n; ++j) {
      unsigned char b = bytes[i + j];
      unsigned char l = j == 1 ? lo : 0x80, h = j == 1 ? hi : 0xBF;
      if (b < l || b > h) break;
    }
    if (j == len) {
      out.append(reinterpret_cast<const char*>(&bytes[i]), len);
      i += len;
    } else {
      out += replacement;
      i += j;
    }
  }
  return out;
}

}  // namespace shell::plugins::fs

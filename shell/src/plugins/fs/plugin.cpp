// The file-system plugin ("plugin:fs|<command>"): whole-file writes and reads, file handles
// (open, read, write, seek, truncate, stat; closed through "plugin:resources|close"), folders,
// copies and renames, all within the file-system scopes of the calling window.
//
// Every path is joined to its base folder, made absolute, checked against the scopes, and then
// acted on exactly as the check resolved it, so neither "..", a link nor an encoded separator
// can lead out of a scope. The work itself runs on the worker pool, never on the main thread;
// the calls on one file handle run one after another in the order they came.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <deque>
#include <mutex>

#include "core/app.h"
#include "core/args.h"
#include "core/command_table.h"
#include "core/media_server.h"
#include "os/created_file.h"
#include "os/fd.h"
#include "os/resolve_path.h"
#include "plugins/fs/file_ops.h"
#include "plugins/fs/scoped_path.h"
#include "plugins/plugins.h"

namespace shell::plugins::fs {

namespace {

// An open file held by the page under a resource id.
class FileHandle final : public Resource, public std::enable_shared_from_this<FileHandle> {
 public:
  FileHandle(int fd, boost::asio::io_context& io) : fd_(fd), strand_(boost::asio::make_strand(io)) {}
  ~FileHandle() override {
    if (fd_ >= 0) ::close(fd_);
  }

  // Runs `work(fd)` on the worker pool after every call handed over before it; fd is -1 once closed.
  template <class F>
  void run(F work) {
    boost::asio::post(strand_, [self = shared_from_this(), work = std::move(work)]() mutable { work(self->fd_); });
  }

  // After the calls already queued, so that a read sent just before the close still gets its bytes.
  void close() override {
    boost::asio::post(strand_, [self = shared_from_this()] {
      if (self->fd_ >= 0) ::close(self->fd_);
      self->fd_ = -1;
    });
  }

 private:
  int fd_;
  boost::asio::strand<boost::asio::io_context::executor_type> strand_;
};

std::string closed_file_text() { return os_error_text(EBADF); }

// A name about to be written: whether a file stands there already. A write that makes the file
// takes it back when it fails.
bool name_taken(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The file a write just made at `path`, to be taken back unless the write completes. One made in
// the temporary folder is noted until the next start, which removes it if a crash left it there.
os::CreatedFile made_by_write(const std::string& path, int fd, const std::string& temp_folder) {
  const std::size_t slash = path.rfind('/');
  const bool in_temp = !temp_folder.empty() && slash != std::string::npos && path.substr(0, slash) == temp_folder;
  return os::CreatedFile(path, fd, in_temp ? os::CreatedFile::Note::until_next_start : os::CreatedFile::Note::none);
}

// The temporary folder as checked paths name it (its links resolved).
std::string resolved_temp_folder(const std::string& temp) {
  if (temp.empty()) return temp;
  auto resolved = os::resolve_path(temp);
  return resolved ? std::move(resolved).value() : temp;
}

// From this size on, file contents cross over the media server's byte channel (a transfer the
// page fetches or sends itself) rather than as text in the call's answer.
constexpr std::uint64_t kBulkMin = 2 * 1024 * 1024;

// The answer that hands the page a transfer: its address, and how many bytes it holds.
Json transfer_answer(const std::string& url, std::uint64_t size) { return {{"url", url}, {"size", size}}; }

// The most an answer carries in the call's own message (as base64 text, held several times over
// on the way); more goes over the byte channel or not at all.
constexpr std::uint64_t kMessageMost = 64 * 1024 * 1024;

// Offers the `size` bytes of `fd` from its offset `base` as a download; empty when the server
// cannot take it (the caller then answers with the bytes themselves).
std::string offer_download(App* app, int fd, std::uint64_t base, std::uint64_t size) {
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return {};
  return app->media_server().offer_download(os::UniqueFd(copy), base, size);
}

template <class T>
void answer(const Responder& r, Result<T>&& result) {
  if (!result) return r.reject(result.error());
  if constexpr (std::is_same_v<T, Bytes>)
    r.resolve_bytes(std::move(result).value());
  else
    r.resolve(Json(std::move(result).value()));
}

void answer(const Responder& r, Result<void>&& result) {
  if (!result) return r.reject(result.error());
  r.resolve(nullptr);
}

// An optional member of the options object, read as T.
template <class T>
Result<std::optional<T>> option(const Invocation& inv, const Json& options, const char* key) {
  auto it = options.find(key);
  if (it == options.end() || it->is_null()) return std::optional<T>{};
  try {
    return std::optional<T>(it->template get<T>());
  } catch (const Json::exception& e) {
    return err(invalid_args_text(inv.cmd, "options", std::string(key) + ": " + json_reader_message(e.what())));
  }
}

// The permission bits a file or folder is made with: a whole number from 0 to 0o777. Anything
// else is refused rather than cut to fit (the reader would wrap -1 and take true or 1.5 as 1), and
// the set-id and sticky bits are no part of what a page may ask for.
Result<std::optional<std::uint32_t>> mode_option(const Invocation& inv, const Json& options) {
  auto it = options.find("mode");
  if (it == options.end() || it->is_null()) return std::optional<std::uint32_t>{};
  bool whole = it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0);
  if (!whole || it->get<std::uint64_t>() > 0777)
    return err(
        invalid_args_text(inv.cmd, "options",
                          "mode: expected a whole number from 0 to 0o777 (511), but got " +
                              (it->is_number() || it->is_boolean() ? it->dump() : std::string(it->type_name()))));
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(it->get<std::uint64_t>()));
}

class Plugin final : public shell::Plugin {
 public:
  std::string_view name() const override { return "fs"; }

  void setup(App& app) override {
    app_ = &app;
    if (!app.automation()) return;
    // Test seams: admit a file to the asset scope before drag and drop exists, and read back
    // what the media server answered (method, status and Range header only).
    app.add_automation_command("admit_asset", [this](Invocation&& inv) {
      ArgReader args(inv);
      auto path = args.get<std::string>("path");
      if (!args) return inv.responder.reject(args.error());
      app_->admit_asset_path(*path);
      inv.responder.resolve(app_->asset_path_admitted(*path));
    });
    app.add_automation_command("media_requests", [this](Invocation&& inv) {
      std::lock_guard l(served_mutex_);
      Json list = Json::array();
      for (const auto& s : served_)
        list.push_back(
            {{"method", s.method}, {"status", s.status}, {"range", s.range ? Json(*s.range) : Json(nullptr)}});
      inv.responder.resolve(list);
    });
    app.media_server().set_observer([this](const MediaServer::Served& s) {
      std::lock_guard l(served_mutex_);
      served_.push_back(s);
      if (served_.size() > 1000) served_.pop_front();
    });
  }

  bool handle(std::string_view command, Invocation&& inv) override {
    static const CommandTable<Plugin> commands = {
        {"write_file", &Plugin::write_file},
        {"write_text_file", &Plugin::write_text_file},
        {"read_file", &Plugin::read_file},
        {"read_text_file", &Plugin::read_text_file},
        {"open", &Plugin::open},
        {"create", &Plugin::create},
        {"read", &Plugin::read},
        {"write", &Plugin::write},
        {"seek", &Plugin::seek},
        {"fstat", &Plugin::fstat},
        {"ftruncate", &Plugin::ftruncate},
        {"truncate", &Plugin::truncate},
        {"exists", &Plugin::exists},
        {"stat", &Plugin::stat},
        {"lstat", &Plugin::lstat},
        {"remove", &Plugin::remove},
        {"mkdir", &Plugin::mkdir},
        {"read_dir", &Plugin::read_dir},
        {"copy_file", &Plugin::copy_file},
        {"rename", &Plugin::rename},
    };
    if (!commands.has(command)) return false;
    if (!inv.app) inv.app = app_;
    if (!inv.app) {
      inv.responder.reject("the file-system plugin is not set up");
      return true;
    }
    return commands.dispatch(*this, command, inv);
  }

 private:
  // A path command's work, on the worker pool: the path checked and resolved, then `work(path)`.
  struct PathJob {
    std::string key, window, absolute;
    LastLink last;
  };

  template <class Work>
  void with_path(Invocation& inv, PathJob job, Work work) {
    App* app = inv.app;
    app->spawn([app, job = std::move(job), work = std::move(work), r = inv.responder]() mutable {
      auto path = checked_path(app->permissions(), job.key, job.window, job.absolute, job.last);
      if (!path) return r.reject(path.error());
      work(path.value(), r);
    });
  }

  static std::string key_of(std::string_view command) { return "plugin:fs|" + std::string(command); }

  const BaseFolders& folders(const Invocation& inv) const {
    static const BaseFolders none;
    return inv.app->permissions() ? inv.app->permissions()->folders() : none;
  }

  // The options object of a JSON call ({} when absent).
  static Result<Json> options_arg(const Invocation& inv, ArgReader& args) {
    auto o = args.optional<Json>("options");
    if (!args) return err(args.error());
    if (!*o) return Json::object();
    if (!(*o)->is_object()) return err(invalid_args_text(inv.cmd, "options", "expected an object"));
    return **o;
  }

  // `key` of a JSON call joined to the base folder named by options[base_key], made absolute.
  Result<std::string> path_arg(const Invocation& inv, ArgReader& args, const Json& options, const char* key,
                               const char* base_key) {
    auto path = args.get<std::string>(key);
    if (!args) return err(args.error());
    auto base = option<int>(inv, options, base_key);
    if (!base) return err(base.error());
    return absolute_path(*path, base.value(), folders(inv));
  }

  // A call with one path: {path, options: {baseDir, ...}}.
  Result<std::pair<std::string, Json>> single_path(const Invocation& inv, ArgReader& args) {
    auto options = options_arg(inv, args);
    if (!options) return err(options.error());
    auto path = path_arg(inv, args, options.value(), "path", "baseDir");
    if (!path) return err(path.error());
    return std::make_pair(std::move(path).value(), std::move(options).value());
  }

  static Result<std::shared_ptr<FileHandle>> handle_of(const Invocation& inv, std::uint32_t rid) {
    auto h = inv.app->resources().get<FileHandle>(rid);
    if (!h) return err("resource id " + std::to_string(rid) + " is invalid");
    return h;
  }

  // --- whole files ----------------------------------------------------------------------------

  // The page sends the content as the raw payload, with the percent-encoded path and the
  // options (JSON text) as headers: a large file crosses in one piece and never as JSON.
  // write_text_file takes the same form, or {path, data: text, options}.
  CommandResult write_file(Invocation& inv) { return write_whole(inv, "write_file"); }
  CommandResult write_text_file(Invocation& inv) { return write_whole(inv, "write_text_file"); }

  CommandResult write_whole(Invocation& inv, std::string_view command) {
    std::string absolute;
    Json options = Json::object();
    Bytes data;
    std::optional<std::uint64_t> bulk;
    if (inv.body.is_bytes) {
      auto h = inv.body.headers.find("path");
      if (h == inv.body.headers.end()) return err(invalid_args_text(inv.cmd, "path", "missing path header"));
      auto decoded = percent_decode(h->second);
      if (!decoded) return err(invalid_args_text(inv.cmd, "path", "malformed percent-encoding"));
      if (auto o = inv.body.headers.find("options"); o != inv.body.headers.end() && !o->second.empty()) {
        options = Json::parse(o->second, nullptr, false);
        if (options.is_discarded() || !(options.is_object() || options.is_null()))
          return err(invalid_args_text(inv.cmd, "options", "expected a JSON object"));
        if (options.is_null()) options = Json::object();
      }
      auto base = option<int>(inv, options, "baseDir");
      if (!base) return err(base.error());
      auto abs = absolute_path(*decoded, base.value(), folders(inv));
      if (!abs) return err(abs.error());
      absolute = std::move(abs).value();
      data = std::move(inv.body.bytes);
    } else {
      ArgReader args(inv);
      auto p = single_path(inv, args);
      if (!p) return err(p.error());
      absolute = std::move(p.value().first);
      options = std::move(p.value().second);
      if (command == "write_file") {
        // {path, options, size}: the bytes follow over the byte channel.
        auto size = args.optional<std::uint64_t>("size");
        if (!args) return err(args.error());
        if (!*size) return err(invalid_args_text(inv.cmd, "data", "expected a raw bytes payload"));
        bulk = *size;
      } else {
        auto text = args.get<std::string>("data");
        if (!args) return err(args.error());
        data.assign(text->begin(), text->end());
      }
    }

    OpenOptions o;
    o.write = true;
    auto append = option<bool>(inv, options, "append");
    auto create = option<bool>(inv, options, "create");
    auto create_new = option<bool>(inv, options, "createNew");
    auto mode = mode_option(inv, options);
    if (!append) return err(append.error());
    if (!create) return err(create.error());
    if (!create_new) return err(create_new.error());
    if (!mode) return err(mode.error());
    o.append = append.value().value_or(false);
    o.truncate = !o.append;
    o.create = create.value().value_or(true);
    o.create_new = create_new.value().value_or(false);
    if (mode.value()) o.mode = *mode.value();

    if (bulk) return write_over_channel(inv, command, absolute, o, *bulk);
    with_path(inv, {key_of(command), inv.window_label, absolute, LastLink::follow},
              [o, data = std::move(data), temp = folders(inv).temp](const std::string& path, const Responder& r) {
                const bool existed = name_taken(path);
                auto fd = open_file(path, o);
                if (!fd) return r.reject(fd.error());
                os::CreatedFile made;
                if (!existed) made = made_by_write(path, fd.value(), resolved_temp_folder(temp));
                auto written = write_all(fd.value(), data.data(), data.size());
                int closed = ::close(fd.value());
                if (written && closed != 0) written = err(os_error_text(errno));
                // Settled before the answer, so that a page told of a failure finds no file.
                if (written) {
                  made.keep();
                } else {
                  os::CreatedFile failed = std::move(made);  // removes the file as it goes
                }
                answer(r, std::move(written));
              });
    return CommandResult::answered();
  }

  // The file is opened and checked here as for any write; its bytes then arrive over the byte
  // channel, and the answer to the last piece says whether they were all written. Answers {url,
  // size}, or {url: null} when the channel is not running (the page then sends the bytes itself).
  CommandResult write_over_channel(Invocation& inv, std::string_view command, const std::string& absolute,
                                   OpenOptions o, std::uint64_t size) {
    App* app = inv.app;
    if (!app->media_server().running()) return Json{{"url", nullptr}};
    // Pieces are written at their places, so appending starts from the end the file has now.
    bool append = o.append;
    o.append = false;
    o.truncate = !append;
    with_path(inv, {key_of(command), inv.window_label, absolute, LastLink::follow},
              [app, o, append, size, temp = folders(inv).temp](const std::string& path, const Responder& r) {
                const bool existed = name_taken(path);
                auto fd = open_file(path, o);
                if (!fd) return r.reject(fd.error());
                os::UniqueFd file(fd.value());
                os::CreatedFile made;
                if (!existed) made = made_by_write(path, file.get(), resolved_temp_folder(temp));
                std::uint64_t base = 0;
                if (append) {
                  struct stat st;
                  if (::fstat(file.get(), &st) != 0) return r.reject(os_error_text(errno));
                  base = static_cast<std::uint64_t>(st.st_size);
                }
                std::string url = app->media_server().offer_upload(std::move(file), base, size, std::move(made));
                if (url.empty()) return r.reject("the byte channel is not running");
                r.resolve(transfer_answer(url, size));
              });
    return CommandResult::answered();
  }

  // {path, options, bulk: true}: a large file answers as a transfer to fetch ({url, size}), a
  // small one with its bytes.
  CommandResult read_file(Invocation& inv) {
    ArgReader args(inv);
    auto p = single_path(inv, args);
    if (!p) return err(p.error());
    auto bulk = args.optional<bool>("bulk");
    if (!args) return err(args.error());
    App* app = inv.app;
    with_path(inv, {key_of("read_file"), inv.window_label, p.value().first, LastLink::follow},
              [app, bulk = bulk->value_or(false)](const std::string& path, const Responder& r) {
                OpenOptions o;
                o.read = true;
                auto fd = open_file(path, o);
                if (!fd) return r.reject(fd.error());
                os::UniqueFd file(fd.value());
                struct stat st;
                if (bulk && ::fstat(file.get(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= kBulkMin) {
                  auto size = static_cast<std::uint64_t>(st.st_size);
                  std::string url = offer_download(app, file.get(), 0, size);
                  if (!url.empty()) return r.resolve(transfer_answer(url, size));
                }
                answer(r, read_whole_fd(file.get(), kMessageMost));
              });
    return CommandResult::answered();
  }

  CommandResult read_text_file(Invocation& inv) {
    ArgReader args(inv);
    auto p = single_path(inv, args);
    if (!p) return err(p.error());
    with_path(inv, {key_of("read_text_file"), inv.window_label, p.value().first, LastLink::follow},
              [](const std::string& path, const Responder& r) {
                auto bytes = read_whole(path, kMessageMost);
                if (!bytes) return r.reject(bytes.error());
                r.resolve(utf8_lossy(bytes.value()));
              });
    return CommandResult::answered();
  }

  // --- file handles ---------------------------------------------------------------------------

  void open_with(Invocation& inv, const std::string& absolute, const OpenOptions& o, std::string_view command) {
    App* app = inv.app;
    with_path(inv, {key_of(command), inv.window_label, absolute, LastLink::follow},
              [app, o](const std::string& path, const Responder& r) {
                auto fd = open_file(path, o);
                if (!fd) return r.reject(fd.error());
                // A page holds only so many open files; one more is closed again and refused.
                auto rid = app->resources().try_add(std::make_shared<FileHandle>(fd.value(), app->runtime()));
                if (!rid) return r.reject(rid.error());
                r.resolve(rid.value());
              });
  }

  CommandResult open(Invocation& inv) {
    ArgReader args(inv);
    auto p = single_path(inv, args);
    if (!p) return err(p.error());
    auto mode = mode_option(inv, p.value().second);
    if (!mode) return err(mode.error());
    OpenOptions o = open_options_from(p.value().second);
    if (mode.value()) o.mode = *mode.value();
    if (auto flags = open_flags(o); !flags) return err(flags.error());
    open_with(inv, p.value().first, o, "open");
    return CommandResult::answered();
  }

  CommandResult create(Invocation& inv) {
    ArgReader args(inv);
    auto p = single_path(inv, args);
    if (!p) return err(p.error());
    OpenOptions o;
    o.read = o.write = o.create = o.truncate = true;
    open_with(inv, p.value().first, o, "create");
    return CommandResult::answered();
  }

  // {rid, len}: the bytes read, as many as `len` unless the file ends first (and at most 64 MiB
  // in one answer); none at its end. With bulk: true, as many bytes as that of a regular file answer as a transfer
  // ({url, size}) and the position moves past them at once.
  CommandResult read(Invocation& inv) {
    ArgReader args(inv);
    auto len = args.get<std::uint64_t>("len");
    auto bulk = args.optional<bool>("bulk");
    auto rid = args.get<std::uint32_t>("rid");
    if (!args) return err(args.error());
    auto h = handle_of(inv, *rid);
    if (!h) return err(h.error());
    h.value()->run([app = inv.app, n = *len, bulk = bulk->value_or(false), r = inv.responder](int fd) {
      if (fd < 0) return r.reject(closed_file_text());
      struct stat st;
      off_t pos = bulk ? ::lseek(fd, 0, SEEK_CUR) : -1;
      if (pos >= 0 && ::fstat(fd, &st) == 0 && st.st_size > pos) {
        std::uint64_t count = std::min<std::uint64_t>(n, static_cast<std::uint64_t>(st.st_size - pos));
        if (count >= kBulkMin) {
          std::string url = offer_download(app, fd, static_cast<std::uint64_t>(pos), count);
          if (!url.empty() && ::lseek(fd, pos + static_cast<off_t>(count), SEEK_SET) >= 0)
            return r.resolve(transfer_answer(url, count));
        }
      }
      answer(r, read_up_to(fd, std::min(n, kMessageMost)));
    });
    return CommandResult::answered();
  }

  // The raw payload, with the resource id as the "rid" header; answers the number of bytes written.
  CommandResult write(Invocation& inv) {
    if (!inv.body.is_bytes) return err(invalid_args_text(inv.cmd, "data", "expected a raw bytes payload"));
    auto rid_text = inv.body.headers.find("rid");
    std::optional<std::uint32_t> rid;
    if (rid_text != inv.body.headers.end()) {
      try {
        std::size_t used = 0;
        unsigned long v = std::stoul(rid_text->second, &used);
        if (used == rid_text->second.size() && v <= UINT32_MAX) rid = static_cast<std::uint32_t>(v);
      } catch (const std::exception&) {
      }
    }
    if (!rid) return err(invalid_args_text(inv.cmd, "rid", "missing or malformed rid header"));
    auto h = handle_of(inv, *rid);
    if (!h) return err(h.error());
    h.value()->run([data = std::move(inv.body.bytes), r = inv.responder](int fd) {
      if (fd < 0) return r.reject(closed_file_text());
      auto w = write_all(fd, data.data(), data.size());
      if (!w) return r.reject(w.error());
      r.resolve(data.size());
    });
    return CommandResult::answered();
  }

  // {rid, offset, whence}: whence 0 from the start, 1 from the current position, 2 from the end.
  CommandResult seek(Invocation& inv) {
    ArgReader args(inv);
    auto offset = args.get<std::int64_t>("offset");
    auto whence = args.get<int>("whence");
    if (!args) return err(args.error());
    static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (*whence < 0 || *whence > 2) return err(invalid_args_text(inv.cmd, "whence", "expected 0, 1 or 2"));
    auto rid = args.get<std::uint32_t>("rid");
    if (!args) return err(args.error());
    auto h = handle_of(inv, *rid);
    if (!h) return err(h.error());
    h.value()->run([off = *offset, w = kWhence[*whence], r = inv.responder](int fd) {
      if (fd < 0) return r.reject(closed_file_text());
      answer(r, shell::plugins::fs::seek(fd, off, w));
    });
    return CommandResult::answered();
  }

  CommandResult fstat(Invocation& inv) {
    ArgReader args(inv);
    auto rid = args.get<std::uint32_t>("rid");
    if (!args) return err(args.error());
    auto h = handle_of(inv, *rid);
    if (!h) return err(h.error());
    h.value()->run([r = inv.responder](int fd) {
      if (fd < 0) return r.reject(closed_file_text());
      answer(r, stat_fd(fd));
    });
    return CommandResult::answered();
  }

  CommandResult ftruncate(Invocation& inv) {
    ArgReader args(inv);
    auto len = args.optional<std::uint64_t>("len");
    auto rid = args.get<std::uint32_t>("rid");
    if (!args) return err(args.error());
    auto h = handle_of(inv, *rid);
    if (!h) return err(h.error());
    h.value()->run([n = len->value_or(0), r = inv.responder](int fd) {
      if (fd < 0) return r.reject(closed_file_text());
      answer(r, truncate_fd(fd, n));
    });
    return CommandResult::answered();
  }

  // --- paths ----------------------------------------------------------------------------------

  CommandResult truncate(Invocation& inv) {
    ArgReader args(inv);
    auto p = single_path(inv, args);
    if (!p) return err(p.error());
    auto len = args.optional<std::uint64_t>("len");
    if (!args) return err(args.error());
    with_path(
        inv, {key_of("truncate"), inv.window_label, p.value().first, LastLink::follow},
        [n = len->value_or(0)](const std::string& path, const Responder& r) { answer(r, truncate_path(path, n)); });
    return CommandResult::answered();
  }

  CommandResult exists(Invocation& inv) {
    ArgReader args(inv);
    auto p = single_path(inv, args);
    if (!p) return err(p.error());
    with_path(inv, {key_of("exists"), inv.window_label, p.value().first, LastLink::follow},
              [](const std::string& path, const Responder& r) { answer(r, shell::plugins::fs::exists(path)); });
    return CommandResult::answered();
  }

  CommandResult stat(Invocation& inv) { return stat_as(inv, "stat", LastLink::follow); }
  CommandResult lstat(Invocation& inv) { return stat_as(inv, "lstat", LastLink::keep); }

  CommandResult stat_as(Invocation& inv, std::string_view command, LastLink last) {
    ArgReader args(inv);
    auto p = single_path(inv, args);
    if (!p) return err(p.error());
    with_path(
        inv, {key_of(command), inv.window_label, p.value().first, last},
        [last](const std::string& path, const Responder& r) { answer(r, stat_path(path, last == LastLink::follow)); });
    return CommandResult::answered();
  }

  // A link is removed itself, never what it points to.
  CommandResult remove(Invocation& inv) {
    ArgReader args(inv);
    auto p = single_path(inv, args);
    if (!p) return err(p.error());
    auto recursive = option<bool>(inv, p.value().second, "recursive");
    if (!recursive) return err(recursive.error());
    with_path(inv, {key_of("remove"), inv.window_label, p.value().first, LastLink::keep},
              [rec = recursive.value().value_or(false)](const std::string& path, const Responder& r) {
                answer(r, remove_entry(path, rec));
              });
    return CommandResult::answered();
  }

  CommandResult mkdir(Invocation& inv) {
    ArgReader args(inv);
    auto p = single_path(inv, args);
    if (!p) return err(p.error());
    auto recursive = option<bool>(inv, p.value().second, "recursive");
    if (!recursive) return err(recursive.error());
    auto mode = mode_option(inv, p.value().second);
    if (!mode) return err(mode.error());
    with_path(inv, {key_of("mkdir"), inv.window_label, p.value().first, LastLink::follow},
              [rec = recursive.value().value_or(false), m = mode.value().value_or(0777)](
                  const std::string& path, const Responder& r) { answer(r, make_dir(path, rec, m)); });
    return CommandResult::answered();
  }

  CommandResult read_dir(Invocation& inv) {
    ArgReader args(inv);
    auto p = single_path(inv, args);
    if (!p) return err(p.error());
    with_path(inv, {key_of("read_dir"), inv.window_label, p.value().first, LastLink::follow},
              [](const std::string& path, const Responder& r) { answer(r, shell::plugins::fs::read_dir(path)); });
    return CommandResult::answered();
  }

  // Two paths, both checked: {<from>, <to>, options: {<from>BaseDir, <to>BaseDir}}.
  template <class Work>
  CommandResult two_paths(Invocation& inv, std::string_view command, const char* from_key, const char* to_key,
                          LastLink last, Work work) {
    ArgReader args(inv);
    auto options = options_arg(inv, args);
    if (!options) return err(options.error());
    std::string from_base = std::string(from_key) + "BaseDir", to_base = std::string(to_key) + "BaseDir";
    auto from = path_arg(inv, args, options.value(), from_key, from_base.c_str());
    if (!from) return err(from.error());
    auto to = path_arg(inv, args, options.value(), to_key, to_base.c_str());
    if (!to) return err(to.error());
    App* app = inv.app;
    app->spawn([app, key = key_of(command), window = inv.window_label, from = std::move(from).value(),
                to = std::move(to).value(), last, work, r = inv.responder] {
      auto a = checked_path(app->permissions(), key, window, from, last);
      if (!a) return r.reject(a.error());
      auto b = checked_path(app->permissions(), key, window, to, last);
      if (!b) return r.reject(b.error());
      answer(r, work(a.value(), b.value()));
    });
    return CommandResult::answered();
  }

  CommandResult copy_file(Invocation& inv) {
    return two_paths(inv, "copy_file", "fromPath", "toPath", LastLink::follow,
                     [](const std::string& a, const std::string& b) { return shell::plugins::fs::copy_file(a, b); });
  }

  // Renaming moves a link itself, and renaming onto a link replaces the link.
  CommandResult rename(Invocation& inv) {
    return two_paths(inv, "rename", "oldPath", "newPath", LastLink::keep,
                     [](const std::string& a, const std::string& b) { return rename_entry(a, b); });
  }

  App* app_ = nullptr;
  std::mutex served_mutex_;
  std::deque<MediaServer::Served> served_;
};

}  // namespace

PluginPtr init() { return std::make_unique<Plugin>(); }

}  // namespace shell::plugins::fs

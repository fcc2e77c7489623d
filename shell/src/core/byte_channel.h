#pragma once
// The byte channel of the file commands: whole files of many megabytes cross between the page and
// the disk as HTTP bodies on the media server's loopback port, instead of as text in a script
// message. A file command checks its path against the scopes, opens the file and hands the
// descriptor over here as a transfer, which lives under an address of its own with a random ticket:
//
//   http://127.0.0.1:PORT/TOKEN/transfer/TICKET
//
// An upload takes PUT requests whose bodies are pieces of the file ("?at=OFFSET" within it); a
// download answers GET with the bytes, whole or by Range. Transfers answer only the program's own
// page: the request's Origin must be that page's origin, and CORS is answered for it alone. A
// transfer ends once all its bytes have crossed, or after a minute unused; at most 64 wait at
// once, and a new one ends the one unused the longest.
//
// This holds the transfers and their bookkeeping; the server's connections (media_server.cpp) read
// and write the bytes and ask here what each request may do.
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "os/created_file.h"
#include "os/fd.h"

namespace shell {

// A file handed over by a file command, waiting for its bytes to cross. Its fields change only
// through the channel, under the channel's lock.
struct Transfer {
  enum class Kind { upload, download } kind;
  std::uint64_t base = 0, size = 0;

 private:
  friend class ByteChannel;
  os::UniqueFd file;
  std::uint64_t done = 0;  // bytes written, or promised to a download answer
  std::string failure;     // an upload's first error; every later piece is told it
  os::CreatedFile made;    // an upload's file when the write made it: it goes unless the upload completes
  std::chrono::steady_clock::time_point last_use;
};

// How a finished upload piece leaves its transfer.
struct PieceOutcome {
  bool complete = false;  // every byte of the file has arrived and the file is closed
  std::string failure;    // the upload's failure, in the file commands' words; empty when none
};

class ByteChannel : public std::enable_shared_from_this<ByteChannel> {
 public:
  explicit ByteChannel(boost::asio::io_context& io);

  // The origin of the program's own page ("scheme://host"); transfers answer no other.
  void set_page_origin(std::string origin);
  // True when a request with this Origin header (absent: nullopt) may reach a transfer.
  bool admits(std::optional<std::string_view> origin) const;
  // The CORS fields of every answer to an admitted request.
  std::string cors_fields() const;

  // Registers a transfer and returns its ticket; empty when no ticket could be drawn or the
  // channel is closed.
  std::string offer_upload(os::UniqueFd file, std::uint64_t base, std::uint64_t size, os::CreatedFile made);
  std::string offer_download(os::UniqueFd file, std::uint64_t base, std::uint64_t size);

  // The transfer under a ticket, marked as used now; null when it has ended or never began.
  std::shared_ptr<Transfer> find(std::string_view ticket);
  // A descriptor of the transfer's file for one request, or the reason there is none (the
  // upload's earlier failure, or the system's error).
  Result<os::UniqueFd> file_for(const std::shared_ptr<Transfer>& t);
  // A download answer will carry `count` more bytes: once every byte is promised, it ends.
  void promise(const std::shared_ptr<Transfer>& t, std::uint64_t count);
  // An upload can no longer complete: the first failure stays (every later piece is told it), and
  // the file it made goes.
  void fail(const std::shared_ptr<Transfer>& t, const std::string& text);
  // A piece of `length` bytes has been written whole; the upload ends when it is complete or failed.
  PieceOutcome piece_written(const std::shared_ptr<Transfer>& t, std::uint64_t length);

  // Ends every transfer and takes no new one.
  void close();
  // The transfers not yet ended (for tests).
  std::size_t open() const;

 private:
  std::string offer(std::shared_ptr<Transfer> t);
  void erase_locked(const std::shared_ptr<Transfer>& t);
  // Under the lock: ends the transfers unused for too long, and watches the rest.
  void sweep_locked();

  mutable std::mutex mutex_;
  bool open_ = true;
  std::string page_origin_;
  std::map<std::string, std::shared_ptr<Transfer>> transfers_;  // by ticket
  boost::asio::steady_timer sweeper_;
  bool sweeping_ = false;
};

// The offset of an upload piece from its request's query ("at=N"); nullopt when it has none.
std::optional<std::uint64_t> piece_offset(std::string_view query);

// 32 random bytes as 64 hexadecimal digits, for the server's token and the transfers' tickets.
Result<std::string> random_token();

}  // namespace shell

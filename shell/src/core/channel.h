#pragma once
// An ordered stream of messages to one page callback (WebSocket messages, HTTP body chunks,
// download progress). Copies share the sequence.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/invocation.h"
#include "core/result.h"

namespace shell {

class PageMessages;

class Channel {
 public:
  Channel() = default;
  // A channel to the callback `id` of the document `page` of the window.
  Channel(PageMessages* messages, std::string window_label, std::uint64_t page, std::uint32_t id);
  // A channel argument arrives as the text "__CHANNEL__:<id>".
  static Result<Channel> from_arg(const Invocation& inv, std::string_view key);

  void send(const Json& message) const;
  void send_bytes(const Bytes& bytes) const;
  // Tells the page that nothing more follows; its callback is released there.
  void close() const;
  std::uint32_t id() const { return id_; }
  // Bytes sent on this channel (by any copy) that have not reached the page yet: a sender that
  // can wait holds back while this is large.
  std::size_t queued_bytes() const { return queued_ ? queued_->load() : 0; }
  bool valid() const { return messages_ != nullptr; }

 private:
  void deliver(Json packet) const;
  PageMessages* messages_ = nullptr;
  std::string window_label_;
  std::uint64_t page_ = 0;
  std::uint32_t id_ = 0;
  std::shared_ptr<std::atomic<std::uint32_t>> next_;
  std::shared_ptr<std::atomic<std::size_t>> queued_;
};

}  // namespace shell

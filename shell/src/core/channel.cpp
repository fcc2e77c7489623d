/*
 * Sends ordered packets to one page callback through PageMessages. Every copy of a Channel shares
 * both the index counter and the queued-byte counter, so packets from any copy get distinct,
 * increasing indexes. send, send_bytes and close all build a packet and pass it through deliver. A
 * channel with no PageMessages drops everything.
 */
#include "core/channel.h"

#include "core/app.h"
#include "core/base64.h"
#include "core/page_messages.h"

namespace shell {

Channel::Channel(PageMessages* messages, std::string window_label, std::uint64_t page, std::uint32_t id)
    : messages_(messages),
      window_label_(std::move(window_label)),
      page_(page),
      id_(id),
      next_(std::make_shared<std::atomic<std::uint32_t>>(0)),
      queued_(std::make_shared<std::atomic<std::size_t>>(0)) {}

Result<Channel> Channel::from_arg(const Invocation& inv, std::string_view key) {
  static constexpr std::string_view prefix = "__CHANNEL__:";
  auto bad = [&] {
    return err("invalid args `" + std::string(key) + "` for command `" + inv.cmd + "`: expected a channel");
  };
  const Json& args = inv.body.args;
  // Byte calls and arguments that are not an object have no named fields, so they end in the same
  // channel error.
  auto it = inv.body.is_bytes || !args.is_object() ? args.end() : args.find(std::string(key));
  if (it == args.end() || !it->is_string()) return bad();
  std::string s = it->get<std::string>();
  if (s.rfind(prefix, 0) != 0) return bad();
  try {
    return Channel(inv.app ? &inv.app->messages() : nullptr, inv.window_label, inv.page,
                   static_cast<std::uint32_t>(std::stoul(s.substr(prefix.size()))));
  } catch (...) {
    return bad();
  }
}

void Channel::deliver(Json packet) const {
  if (!messages_) return;
  // fetch_add returns the old value, so the first packet carries index 0.
  packet["index"] = next_->fetch_add(1);
  messages_->run_callback(window_label_, page_, id_, packet, queued_);
}

void Channel::send(const Json& message) const { deliver(Json{{"message", message}}); }

void Channel::send_bytes(const Bytes& bytes) const { deliver(Json{{"message", bytes_to_json(bytes)}}); }

void Channel::close() const { deliver(Json{{"end", true}}); }

}  // namespace shell

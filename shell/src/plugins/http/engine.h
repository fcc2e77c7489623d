#pragma once
// The HTTP engine: libcurl's multi interface driven by one thread of its own. The page's calls
// are handed to that thread as tasks; every transfer is touched there only.
//
// A transfer is known to the page by two resource ids, the request's (from "fetch") and the
// response's (from "fetch_send"); both name the same transfer and are released once its body has
// been delivered, it failed, or it was cancelled. Closing either through the resource table
// cancels the transfer.
//
// The body is held back (the transfer paused) until the page asks for it, then goes to the page's
// channel in chunks as it arrives, so the shell never holds a whole large download.
#include <curl/curl.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/app.h"
#include "core/channel.h"
#include "plugins/http/request.h"

namespace shell::plugins::http {

class Transfer;

class Engine : public std::enable_shared_from_this<Engine> {
 public:
  // `extra_ca_files` are trusted besides the system's certificates.
  static std::shared_ptr<Engine> start(App& app, std::vector<std::string> extra_ca_files);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Builds the request; gives the rid of the request resource.
  Result<std::uint32_t> prepare(RequestSpec spec);
  // Starts the transfer; answers {status, statusText, url, headers, rid} once the final response's
  // head has arrived (after any redirects), or the failure's text.
  void send(std::uint32_t rid, Responder responder);
  // Streams the body to `channel` as byte chunks, then closes it; answers null at the end, or the
  // failure's text.
  void read_body(std::uint32_t rid, Channel channel, Responder responder);
  // Stops the transfer: a pending send or body read rejects with "Request canceled".
  void cancel(std::uint32_t rid, Responder responder);
  // Cancels every transfer and ends the thread.
  void stop();

 private:
  friend class Transfer;
  friend class Handle;
  Engine(App& app, std::vector<std::string> extra_ca_files);

  std::shared_ptr<Transfer> lookup(std::uint32_t rid, const Responder& responder) const;
  // False when the engine has stopped; the task is then dropped.
  bool post(std::function<void()> task);
  void run();
  void cancel_transfer(const std::shared_ptr<Transfer>& t);
  void finalize_head(Transfer& t);
  void finish(Transfer& t, CURLcode result);
  void fail(Transfer& t, const std::string& text);
  void release(Transfer& t);

  App& app_;
  std::vector<std::string> extra_ca_files_;
  CURLM* multi_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::map<CURL*, std::shared_ptr<Transfer>> active_;  // engine thread only
};

}  // namespace shell::plugins::http

#pragma once
// The one way a plugin dispatches its commands: a table of command name to handler, each handler
// returning the call's result. A value resolves the call, an error text rejects it, and
// `CommandResult::answered()` says the handler answers through the call's responder itself: work
// that ends later (on a worker, in a dialog) or an answer that must go out before an action.
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/invocation.h"
#include "core/result.h"

namespace shell {

class CommandResult {
 public:
  template <class T>
  requires std::is_constructible_v<Json, T&&> CommandResult(T&& value) : value_(std::forward<T>(value)) {}
  CommandResult(Error e) : error_(std::move(e.text)), kind_(Kind::error) {}
  CommandResult(Result<Json> r)
      : CommandResult(r ? CommandResult(std::move(r).value()) : CommandResult(err(r.error()))) {}
  static CommandResult answered() {
    CommandResult r(nullptr);
    r.kind_ = Kind::answered;
    return r;
  }

  void answer(const Responder& responder) && {
    if (kind_ == Kind::value)
      responder.resolve(std::move(value_));
    else if (kind_ == Kind::error)
      responder.reject(std::move(error_));
  }

 private:
  enum class Kind { value, error, answered };
  Json value_;
  std::string error_;
  Kind kind_ = Kind::value;
};

template <class Owner>
class CommandTable {
 public:
  using Handler = std::function<CommandResult(Owner&, Invocation&)>;

  CommandTable(std::initializer_list<std::pair<const std::string_view, Handler>> entries) : handlers_(entries) {}

  bool has(std::string_view command) const { return handlers_.contains(command); }

  // Runs the handler of `command` and answers the call from its result; false when the table has
  // no such command.
  bool dispatch(Owner& owner, std::string_view command, Invocation& inv) const {
    auto it = handlers_.find(command);
    if (it == handlers_.end()) return false;
    Responder responder = inv.responder;
    it->second(owner, inv).answer(responder);
    return true;
  }

 private:
  std::map<std::string_view, Handler, std::less<>> handlers_;
};

}  // namespace shell

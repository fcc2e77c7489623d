/*
 * Calls and answers are matched first in, first out: whichever arrives first waits in its own
 * queue, so at most one of answers_ and waiting_ holds entries at a time.
 */
#include "plugins/dialog/script.h"

namespace shell::plugins::dialog {

void DialogScript::ask(Json call, Answer answer, std::string window, Closed closed) {
  calls_.push_back(std::move(call));
  if (answers_.empty()) {
    waiting_.push_back({std::move(window), std::move(answer), std::move(closed)});
    return;
  }
  // The answer leaves the queue before it is delivered, so a callback that asks again gets the
  // next one.
  Json next = std::move(answers_.front());
  answers_.pop_front();
  answer(next);
}

void DialogScript::push(Json answer) {
  if (waiting_.empty()) {
    answers_.push_back(std::move(answer));
    return;
  }
  Answer open = std::move(waiting_.front().answer);
  waiting_.pop_front();
  open(answer);
}

void DialogScript::close_window(const std::string& window) {
  // Taken out first: closing one may run code that asks again.
  std::deque<Waiting> gone;
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    if (it->window == window) {
      gone.push_back(std::move(*it));
      it = waiting_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& w : gone)
    if (w.closed) w.closed();
}

void DialogScript::reset() {
  calls_ = Json::array();
  answers_.clear();
}

}  // namespace shell::plugins::dialog

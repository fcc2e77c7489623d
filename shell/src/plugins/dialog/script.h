#pragma once
// Dialogs under automation: nobody can click a native dialog for a test, so each dialog is
// answered from a queue of scripted answers. A dialog asked while the queue is empty stays open
// (its call pending) until the test pushes an answer, just as a real dialog waits for the user.
#include <cstddef>
#include <deque>
#include <functional>

#include "core/invocation.h"

namespace shell::plugins::dialog {

class DialogScript {
 public:
  using Answer = std::function<void(const Json& answer)>;

  // Records the call ({command, ...its arguments}) and answers it now or when an answer arrives.
  void ask(Json call, Answer answer);
  // Answers the dialog that has waited longest, or keeps the answer for the next dialog.
  void push(Json answer);
  // Every dialog asked so far, in order.
  const Json& calls() const { return calls_; }
  std::size_t waiting() const { return waiting_.size(); }
  std::size_t queued() const { return answers_.size(); }
  // Forgets the calls and the unused answers; dialogs still open stay open.
  void reset();

 private:
  Json calls_ = Json::array();
  std::deque<Json> answers_;
  std::deque<Answer> waiting_;
};

}  // namespace shell::plugins::dialog

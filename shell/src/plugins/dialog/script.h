#pragma once
// Dialogs under automation: nobody can click a native dialog for a test, so each dialog is
// answered from a queue of scripted answers. A dialog asked while the queue is empty stays open
// (its call pending) until the test pushes an answer, just as a real dialog waits for the user,
// or until the page that asked goes: a dialog of a page that has gone takes no answer.
#include <cstddef>
#include <deque>
#include <functional>
#include <string>

#include "core/invocation.h"

namespace shell::plugins::dialog {

class DialogScript {
 public:
  using Answer = std::function<void(const Json& answer)>;
  using Closed = std::function<void()>;

  // Records the call ({command, ...its arguments}) of a window and answers it now or when an
  // answer arrives; `closed` runs instead if the window's page goes first.
  void ask(Json call, Answer answer, std::string window = "main", Closed closed = {});
  // Answers the dialog that has waited longest, or keeps the answer for the next dialog.
  void push(Json answer);
  // The window's page has gone: its open dialogs are closed unanswered, in the order asked.
  void close_window(const std::string& window);
  // Every dialog asked so far, in order.
  const Json& calls() const { return calls_; }
  std::size_t waiting() const { return waiting_.size(); }
  std::size_t queued() const { return answers_.size(); }
  // Forgets the calls and the unused answers; dialogs still open stay open.
  void reset();

 private:
  Json calls_ = Json::array();
  std::deque<Json> answers_;
  struct Waiting {
    std::string window;
    Answer answer;
    Closed closed;
  };
  std::deque<Waiting> waiting_;
};

}  // namespace shell::plugins::dialog

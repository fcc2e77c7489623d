#include "plugins/dialog/script.h"

namespace shell::plugins::dialog {

void DialogScript::ask(Json call, Answer answer) {
  calls_.push_back(std::move(call));
  if (answers_.empty()) {
    waiting_.push_back(std::move(answer));
    return;
  }
  Json next = std::move(answers_.front());
  answers_.pop_front();
  answer(next);
}

void DialogScript::push(Json answer) {
  if (waiting_.empty()) {
    answers_.push_back(std::move(answer));
    return;
  }
  Answer open = std::move(waiting_.front());
  waiting_.pop_front();
  open(answer);
}

void DialogScript::reset() {
  calls_ = Json::array();
  answers_.clear();
}

}  // namespace shell::plugins::dialog

#pragma once
// Helpers for driving the program's commands in tests.
#include <future>
#include <string>
#include <vector>

#include "core/app.h"
#include "test_platform.h"

namespace app::testing {

using RecordingPlatform = shell::testing::RecordingPlatform;

// An invocation whose reply can be awaited.
struct Call {
  shell::Invocation inv;
  std::shared_ptr<std::promise<shell::Reply>> reply = std::make_shared<std::promise<shell::Reply>>();

  Call(std::string cmd, shell::Json args, shell::App* app) {
    inv.cmd = std::move(cmd);
    inv.body.args = std::move(args);
    inv.app = app;
    auto p = reply;
    inv.responder = shell::Responder([p](shell::Reply r) { p->set_value(std::move(r)); });
  }
};

}  // namespace app::testing

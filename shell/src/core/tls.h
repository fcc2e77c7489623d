#pragma once
// Certificate authorities trusted besides the system store: the installation's extra CA file
// (the stand-in services' own authority in a development build) and, only when automation is on,
// VLM_EXTRA_CA_FILE for tests. What a client trusts decides what it talks to and what the updater
// installs, so a normal run takes no such hint from its environment.
#include <cstdlib>
#include <string>
#include <vector>

#include "core/context.h"

namespace shell {

inline std::vector<std::string> extra_ca_files(const AppContext& context, bool automation) {
  std::vector<std::string> files;
  const auto& plugins = context.config.plugins;
  auto tls = plugins.find("tls");
  if (tls != plugins.end() && tls->is_object()) {
    auto file = tls->find("extra_ca_file");
    if (file != tls->end() && file->is_string() && !file->get<std::string>().empty()) files.push_back(*file);
  }
  if (!automation) return files;
  if (const char* env = std::getenv("VLM_EXTRA_CA_FILE"); env && *env && (files.empty() || files.front() != env))
    files.emplace_back(env);
  return files;
}

}  // namespace shell

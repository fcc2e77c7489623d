#pragma once
// Hands addresses and files to the desktop: the default handler of an address (the browser for
// web addresses, the mail program for mailto:), or the file manager showing a file.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace shell::plugins::opener {

using Done = std::function<void(Result<void>)>;

// Opens `uri` with its default handler, or with the installed application `with` names (its
// desktop entry id, with or without ".desktop"). Main thread; `done` runs later on it.
void launch_uri(const std::string& uri, const std::optional<std::string>& with, Done done);

// Shows the files selected in the file manager; where no file manager answers, opens the folders
// that hold them. Main thread; `done` runs later on it.
void reveal_files(const std::vector<std::string>& paths, Done done);

}  // namespace shell::plugins::opener

#pragma once
// The page's dialog calls read into desktop requests, and the answers shaped into what each
// call resolves with.
#include <optional>
#include <string>
#include <vector>

#include "core/desktop.h"
#include "core/invocation.h"
#include "core/result.h"

namespace shell::plugins::dialog {

// open {options: {title, filters: [{name, extensions}], multiple, directory, defaultPath}} and
// save {options: {title, filters, defaultPath}}; a missing or null options object means defaults.
Result<FileDialogRequest> read_file_request(const Invocation& inv, FileDialogRequest::Kind kind);

// ask / confirm / message {message, title, kind, okLabel, cancelLabel}.
Result<MessageDialogRequest> read_message_request(const Invocation& inv, MessageDialogRequest::Buttons buttons);

// What a file dialog resolves with: null when cancelled, one path, or every path for `multiple`.
Json file_dialog_result(const std::optional<std::vector<std::string>>& paths, bool multiple);

// A scripted answer shaped like the native one for the same dialog: a path, a list of paths or
// null for file dialogs (false counts as cancel), a boolean for ask and confirm (null is the
// "no" button), anything for message (which resolves with null). Fails for an answer that no
// user could have given to that dialog.
Result<Json> shape_scripted_answer(std::string_view command, bool multiple, const Json& answer);

}  // namespace shell::plugins::dialog

/*
 * Turns a page's dialog invocation into a file or message request, checking each option's type and
 * failing with a message that names the field, and turns what a native or scripted dialog returns
 * into the value the call resolves with. The small readers treat a missing or null field as
 * absent. file_dialog_result is shared by the native path and by shape_scripted_answer, so both
 * resolve with values of the same shape.
 */
#include "plugins/dialog/requests.h"

#include "core/args.h"

namespace shell::plugins::dialog {

namespace {

// Builds messages such as "title must be a string, but is " followed by the actual value's type
// name.
std::string mismatch(std::string_view field, const Json& v, std::string_view expected) {
  std::string s(field);
  s.append(" must be ").append(expected).append(", but is ").append(v.type_name());
  return s;
}

// Reads an optional field of the options object; null counts as absent.
const Json* field(const Json& options, const char* key) {
  auto it = options.find(key);
  if (it == options.end() || it->is_null()) return nullptr;
  return &*it;
}

// Three outcomes: absent or null gives an empty optional, a string gives its text, anything else
// fails.
Result<std::optional<std::string>> optional_text(const Json& options, const char* key) {
  const Json* v = field(options, key);
  if (!v) return std::optional<std::string>{};
  if (!v->is_string()) return err(mismatch(key, *v, "a string"));
  return std::optional<std::string>(v->get<std::string>());
}

// Absent or null reads as false; any non-boolean fails.
Result<bool> flag(const Json& options, const char* key) {
  const Json* v = field(options, key);
  if (!v) return false;
  if (!v->is_boolean()) return err(mismatch(key, *v, "a boolean"));
  return v->get<bool>();
}

// A missing or null field gives no filters. Each entry must be an object with a string name and a
// list of string extensions; the first bad entry fails the whole list.
Result<std::vector<FileFilter>> filters(const Json& options) {
  std::vector<FileFilter> out;
  const Json* v = field(options, "filters");
  if (!v) return out;
  if (!v->is_array()) return err(mismatch("filters", *v, "a list"));
  for (const Json& f : *v) {
    if (!f.is_object()) return err(mismatch("a filter", f, "an object {name, extensions}"));
    FileFilter filter;
    auto name = f.find("name");
    if (name == f.end() || !name->is_string()) return err("a filter needs a name");
    filter.name = name->get<std::string>();
    auto exts = f.find("extensions");
    if (exts == f.end() || !exts->is_array())
      return err("the filter \"" + filter.name + "\" needs a list of extensions");
    for (const Json& e : *exts) {
      if (!e.is_string()) return err(mismatch("an extension", e, "a string"));
      std::string ext = e.get<std::string>();
      // ".txt" and "txt" mean the same extension.
      if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
      // Checked after stripping, so "." is rejected as well as "".
      if (ext.empty()) return err("the filter \"" + filter.name + "\" has an empty extension");
      filter.extensions.push_back(std::move(ext));
    }
    out.push_back(std::move(filter));
  }
  return out;
}

}  // namespace

Result<FileDialogRequest> read_file_request(const Invocation& inv, FileDialogRequest::Kind kind) {
  ArgReader args(inv);
  // An absent options argument becomes an empty object, so every field takes its default.
  auto raw = args.optional<Json>("options");
  if (!args) return err(args.error());
  Json options = raw->value_or(Json::object());
  // Each reason is wrapped with the command and the options argument, so every failure below reads
  // as invalid options.
  auto bad = [&](const std::string& reason) { return err(invalid_args_text(inv.cmd, "options", reason)); };
  if (!options.is_object()) return bad(mismatch("options", options, "an object"));

  FileDialogRequest r;
  r.kind = kind;
  auto title = optional_text(options, "title");
  if (!title) return bad(title.error());
  r.title = std::move(title.value());
  auto f = filters(options);
  if (!f) return bad(f.error());
  r.filters = std::move(f.value());
  auto path = optional_text(options, "defaultPath");
  if (!path) return bad(path.error());
  // An empty defaultPath is dropped, as if none were given.
  if (path.value() && !path.value()->empty()) r.default_path = std::move(path.value());
  // multiple and directory are read only for open; for save they are neither checked nor copied,
  // even when the page sends them.
  if (kind == FileDialogRequest::Kind::open) {
    auto multiple = flag(options, "multiple");
    if (!multiple) return bad(multiple.error());
    r.multiple = multiple.value();
    auto directory = flag(options, "directory");
    if (!directory) return bad(directory.error());
    r.directory = directory.value();
  }
  return r;
}

Result<MessageDialogRequest> read_message_request(const Invocation& inv, MessageDialogRequest::Buttons buttons) {
  MessageDialogRequest r;
  r.buttons = buttons;
  ArgReader args(inv);
  auto message = args.get<std::string>("message");
  auto title = args.optional<std::string>("title");
  auto kind = args.optional<std::string>("kind");
  if (!args) return err(args.error());
  r.message = std::move(*message);
  r.title = std::move(*title);
  // When kind is given, only info, warning and error are accepted; anything else fails, naming the
  // three.
  if (*kind) {
    const std::string& k = **kind;
    if (k == "info")
      r.kind = MessageDialogRequest::Kind::info;
    else if (k == "warning")
      r.kind = MessageDialogRequest::Kind::warning;
    else if (k == "error")
      r.kind = MessageDialogRequest::Kind::error;
    else
      return err(invalid_args_text(inv.cmd, "kind",
                                   "unknown variant `" + k + "`, expected one of `info`, `warning`, `error`"));
  }
  auto ok_label = args.optional<std::string>("okLabel");
  if (!args) return err(args.error());
  r.ok_label = std::move(*ok_label);
  // cancelLabel is read only for ask and confirm; a message has no cancel button, so a cancelLabel
  // sent with it is ignored.
  if (buttons != MessageDialogRequest::Buttons::ok) {
    auto cancel_label = args.optional<std::string>("cancelLabel");
    if (!args) return err(args.error());
    r.cancel_label = std::move(*cancel_label);
  }
  return r;
}

// An empty list counts as cancelled. Without multiple only the first path is kept: ["a","b"] gives
// "a"; with multiple it gives ["a","b"].
Json file_dialog_result(const std::optional<std::vector<std::string>>& paths, bool multiple) {
  if (!paths || paths->empty()) return nullptr;
  if (!multiple) return paths->front();
  return Json(*paths);
}

Result<Json> shape_scripted_answer(std::string_view command, bool multiple, const Json& answer) {
  auto unfit = [&] {
    return err("the scripted answer " + answer.dump() + " does not fit the dialog " + std::string(command));
  };
  if (command == "open" || command == "save") {
    // null and false both mean cancelled; true falls through to the unfit error.
    if (answer.is_null() || (answer.is_boolean() && !answer.get<bool>())) return Json(nullptr);
    std::vector<std::string> paths;
    if (answer.is_string()) {
      paths.push_back(answer.get<std::string>());
    } else if (answer.is_array()) {
      for (const Json& p : answer) {
        if (!p.is_string()) return unfit();
        paths.push_back(p.get<std::string>());
      }
      // A save dialog gives one path; so does an open dialog without `multiple`.
      if (paths.size() > 1 && (command == "save" || !multiple)) return unfit();
    } else {
      return unfit();
    }
    // An empty string is no path a user could pick, so "" or ["x", ""] fails.
    for (const auto& p : paths)
      if (p.empty()) return unfit();
    // An empty list also reaches here and resolves as null, the same as cancel.
    return file_dialog_result(paths, command == "open" && multiple);
  }
  if (command == "ask" || command == "confirm") {
    // null stands for the no or cancel button, so it resolves as false.
    if (answer.is_null()) return Json(false);
    if (!answer.is_boolean()) return unfit();
    return answer;
  }
  // message, and any other command, resolves with null whatever was pushed.
  return Json(nullptr);
}

}  // namespace shell::plugins::dialog

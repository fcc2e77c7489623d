/*
 * Builds the argument error texts the page sees and finds named arguments in an invocation's JSON
 * body. lookup is the shared step: it refuses a bytes payload, only looks for a key when the args
 * are an object, and fails only when a required key is absent. The arg_* functions then check the
 * type and copy the value out. ArgReader's stop for a value used before its check also lives here.
 */
#include "core/args.h"

#include <cstdio>
#include <cstdlib>

namespace shell {

// For command greet, key name and reason "x", this gives "invalid args `name` for command `greet`:
// x".
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
  std::string s = "invalid args `";
  s.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return s;
}

namespace {

// nlohmann prefixes its messages with an id such as "[json.exception.type_error.302] ";
// the page gets the readable part only.
std::string_view reader_message(std::string_view what) {
  // Cuts only text that starts with '[' and contains "] ", and keeps what follows the first such
  // pair. Any other text is returned whole.
  if (!what.empty() && what.front() == '[') {
    auto close = what.find("] ");
    if (close != std::string_view::npos) return what.substr(close + 2);
  }
  return what;
}

}  // namespace

std::string json_reader_message(const char* what) { return std::string(reader_message(what)); }

namespace {

// Args that are not an object (null, an array) count as having no keys, so a required read reports
// the key as missing. An optional read that finds nothing succeeds with a null pointer.
Result<const Json*> lookup(const Invocation& inv, std::string_view key, bool required) {
  if (inv.body.is_bytes) {
    std::string reason = "command ";
    reason.append(inv.cmd)
        .append(" expected a value for key ")
        .append(key)
        .append(" but the IPC call used a bytes payload");
    return err(invalid_args_text(inv.cmd, key, reason));
  }
  const Json& args = inv.body.args;
  const Json* found = nullptr;
  if (args.is_object()) {
    auto it = args.find(std::string(key));
    if (it != args.end()) found = &*it;
  }
  if (!found && required) {
    std::string reason = "command ";
    reason.append(inv.cmd).append(" missing required key ").append(key);
    return err(invalid_args_text(inv.cmd, key, reason));
  }
  return found;
}

// type_name gives the JSON reader's names, such as "number", "null" or "boolean".
std::string type_mismatch(const Json& v, std::string_view expected) {
  std::string s = "type must be ";
  s.append(expected).append(", but is ").append(v.type_name());
  return s;
}

}  // namespace

Result<std::string> arg_string(const Invocation& inv, std::string_view key) {
  auto v = lookup(inv, key, true);
  if (!v) return err(v.error());
  const Json& j = *v.value();
  if (!j.is_string()) return err(invalid_args_text(inv.cmd, key, type_mismatch(j, "string")));
  return j.get<std::string>();
}

Result<std::optional<std::string>> arg_optional_string(const Invocation& inv, std::string_view key) {
  auto v = lookup(inv, key, false);
  if (!v) return err(v.error());
  const Json* j = v.value();
  // A present null is treated the same as a missing key.
  if (!j || j->is_null()) return std::optional<std::string>{};
  if (!j->is_string()) return err(invalid_args_text(inv.cmd, key, type_mismatch(*j, "string")));
  return std::optional<std::string>(j->get<std::string>());
}

Result<Json> arg_value(const Invocation& inv, std::string_view key) {
  auto v = lookup(inv, key, true);
  if (!v) return err(v.error());
  return *v.value();
}

Result<std::optional<Json>> arg_optional_value(const Invocation& inv, std::string_view key) {
  auto v = lookup(inv, key, false);
  if (!v) return err(v.error());
  if (!v.value() || v.value()->is_null()) return std::optional<Json>{};
  return std::optional<Json>(*v.value());
}

// Aborts instead of throwing, so a command cannot catch the misuse and go on.
void ArgReader::used_unchecked() {
  std::fputs("shell: a command used an argument before checking its reader\n", stderr);
  std::abort();
}

}  // namespace shell

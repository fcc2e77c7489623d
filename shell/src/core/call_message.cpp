/*
 * Turns the page's raw call pieces into an InvokeBody, bounding size and nesting before any JSON
 * parser sees them. Each JSON piece goes through parse_bounded, which checks length first, then
 * nesting depth by a cheap scan, and only then parses without exceptions. read_call_bytes also
 * bounds and decodes the base64 text, and keeps only string-valued headers. check_command_name
 * stands apart from the body readers, and the two body readers do not call it.
 */
#include "core/call_message.h"

#include "core/base64.h"

namespace shell {

namespace {

// How deep the JSON text nests, without parsing it (the parser itself recurses per level).
int nesting_depth(std::string_view text) {
  int depth = 0, deepest = 0;
  // Brackets inside string literals are not counted, and escaped remembers a backslash so that \"
  // does not end the string; for example {"a":"[["} has depth 1.
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
    } else if (c == ']' || c == '}') {
      // Extra closers can push depth below zero; only the deepest level matters here, and
      // malformed text is left for the parser to reject.
      --depth;
    }
  }
  return deepest;
}

Result<Json> parse_bounded(std::string_view text, const char* what) {
  // Size is checked first, so neither the depth scan nor the parser ever walks oversized text.
  if (text.size() > max_call_size) return err(std::string("the call's ") + what + " are too large");
  if (nesting_depth(text) > max_call_depth) return err(std::string("the call's ") + what + " nest too deeply");
  // With allow_exceptions set to false, bad JSON comes back as a discarded value instead of
  // throwing.
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded()) return err(std::string("the call's ") + what + " are not valid JSON");
  return j;
}

}  // namespace

Result<void> check_command_name(std::string_view cmd) {
  if (cmd.empty()) return err("the call names no command");
  if (cmd.size() > 256) return err("the command name is too long");
  for (unsigned char c : cmd)
    if (c < 0x20 || c == 0x7f) return err("the command name holds a control character");
  return ok();
}

Result<InvokeBody> read_call_args(std::string_view json_text) {
  InvokeBody body;
  // Empty text means no arguments, so args stays default-constructed.
  if (json_text.empty()) return body;
  auto args = parse_bounded(json_text, "arguments");
  if (!args) return err(args.error());
  body.args = std::move(args).value();
  return body;
}

Result<InvokeBody> read_call_bytes(std::string_view base64, std::string_view headers_json) {
  InvokeBody body;
  body.is_bytes = true;
  // The bound applies to the base64 text, so the decoded bytes come to about three quarters of it.
  if (base64.size() > max_call_size) return err("the call's bytes are too large");
  auto bytes = base64_decode(base64);
  if (!bytes) return err("the call's bytes are not valid base64");
  body.bytes = std::move(*bytes);
  if (!headers_json.empty()) {
    auto headers = parse_bounded(headers_json, "headers");
    if (!headers) return err(headers.error());
    // Headers that are not an object, and any header value that is not a string, are dropped
    // without an error.
    if (headers.value().is_object())
      for (auto& [k, v] : headers.value().items())
        if (v.is_string()) body.headers[k] = v.get<std::string>();
  }
  return body;
}

}  // namespace shell

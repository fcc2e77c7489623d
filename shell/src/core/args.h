#pragma once
// Extraction of named command arguments, with the error texts the page sees.
#include <optional>
#include <string>
#include <string_view>

#include "core/invocation.h"
#include "core/result.h"

namespace shell {

// "invalid args `key` for command `name`: reason"
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason);
// The JSON reader's own message for a failed conversion, without its numeric prefix.
std::string json_reader_message(const char* what);

// A required string argument.
Result<std::string> arg_string(const Invocation& inv, std::string_view key);
// An optional string argument: a missing key and null both give std::nullopt.
Result<std::optional<std::string>> arg_optional_string(const Invocation& inv, std::string_view key);
// Any JSON value, required / optional (null or missing gives nullopt).
Result<Json> arg_value(const Invocation& inv, std::string_view key);
Result<std::optional<Json>> arg_optional_value(const Invocation& inv, std::string_view key);

// Reads a typed argument through the JSON reader; a type mismatch gives the reader's message.
template <class T>
Result<T> arg_as(const Invocation& inv, std::string_view key) {
  auto v = arg_value(inv, key);
  if (!v) return err(v.error());
  try {
    return v.value().template get<T>();
  } catch (const Json::exception& e) {
    return err(invalid_args_text(inv.cmd, key, json_reader_message(e.what())));
  }
}

template <class T>
Result<std::optional<T>> arg_optional_as(const Invocation& inv, std::string_view key) {
  auto v = arg_optional_value(inv, key);
  if (!v) return err(v.error());
  if (!v.value()) return std::optional<T>{};
  try {
    return std::optional<T>(v.value()->template get<T>());
  } catch (const Json::exception& e) {
    return err(invalid_args_text(inv.cmd, key, json_reader_message(e.what())));
  }
}

}  // namespace shell

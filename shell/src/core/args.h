#pragma once
// Extraction of named command arguments, with the error texts the page sees.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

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
namespace detail {

// An integer argument must be a JSON integer that fits: the reader would take a boolean, drop a
// fraction and wrap a value out of range without a word.
template <class T>
Result<T> integer_from(const Invocation& inv, std::string_view key, const Json& v) {
  if (!v.is_number())
    return err(invalid_args_text(inv.cmd, key, std::string("type must be number, but is ") + v.type_name()));
  if (!v.is_number_integer()) return err(invalid_args_text(inv.cmd, key, "expected an integer"));
  bool fits;
  if (v.is_number_unsigned())
    fits = v.template get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<T>::max());
  else if constexpr (std::is_signed_v<T>)
    fits = v.template get<std::int64_t>() >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
           v.template get<std::int64_t>() <= static_cast<std::int64_t>(std::numeric_limits<T>::max());
  else
    fits = v.template get<std::int64_t>() >= 0 &&
           static_cast<std::uint64_t>(v.template get<std::int64_t>()) <= std::numeric_limits<T>::max();
  if (!fits) return err(invalid_args_text(inv.cmd, key, "out of range"));
  return v.is_number_unsigned() ? static_cast<T>(v.template get<std::uint64_t>())
                                : static_cast<T>(v.template get<std::int64_t>());
}

template <class T>
Result<T> value_from(const Invocation& inv, std::string_view key, const Json& v) {
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    return integer_from<T>(inv, key, v);
  } else {
    try {
      return v.template get<T>();
    } catch (const Json::exception& e) {
      return err(invalid_args_text(inv.cmd, key, json_reader_message(e.what())));
    }
  }
}

}  // namespace detail

template <class T>
Result<T> arg_as(const Invocation& inv, std::string_view key) {
  auto v = arg_value(inv, key);
  if (!v) return err(v.error());
  return detail::value_from<T>(inv, key, v.value());
}

template <class T>
Result<std::optional<T>> arg_optional_as(const Invocation& inv, std::string_view key) {
  auto v = arg_optional_value(inv, key);
  if (!v) return err(v.error());
  if (!v.value()) return std::optional<T>{};
  auto value = detail::value_from<T>(inv, key, *v.value());
  if (!value) return err(value.error());
  return std::optional<T>(std::move(value).value());
}

}  // namespace shell

#pragma once
// Extraction of named command arguments, with the error texts the page sees. Commands read
// their arguments with an ArgReader (below); the functions before it are what it reads with.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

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

// Reads a command's arguments in turn and is checked once. The first failing read keeps its
// error; reads after it give nothing and look at nothing. A value can be used only once a check
// of the reader has passed after it was read (using it earlier stops the program), so a command
// cannot act on an argument it has not checked:
//
//   ArgReader args(inv);
//   auto path = args.get<std::string>("path");
//   auto bulk = args.optional<bool>("bulk");
//   if (!args) return err(args.error());
//   run(*path, bulk->value_or(false));
//
// A command that reads some arguments, then does other work that can fail, then reads more,
// checks after each stretch, so that the page is told of the same first fault in the same order.
class ArgReader {
 public:
  template <class T>
  class Arg;

  explicit ArgReader(const Invocation& inv) : inv_(inv) {}
  ArgReader(const ArgReader&) = delete;
  ArgReader& operator=(const ArgReader&) = delete;

  // A required argument, as T: a string, a JSON value, a boolean, an integer that fits, a type
  // that reads itself (`static Result<T> from_arg(const Invocation&, std::string_view key)`, as a
  // Channel does), or anything else the JSON reader converts to.
  template <class T>
  [[nodiscard]] Arg<T> get(std::string_view key) {
    return read<T>([&] { return read_required<T>(key); });
  }
  // An optional argument: a missing key and null both give std::nullopt.
  template <class T>
  [[nodiscard]] Arg<std::optional<T>> optional(std::string_view key) {
    return read<std::optional<T>>([&] { return read_optional<T>(key); });
  }

  // True while every read so far succeeded; a pass lets the values read so far be used.
  explicit operator bool() const {
    if (error_) return false;
    checked_ = reads_;
    return true;
  }
  // The first failed read's error; empty while none failed.
  const std::string& error() const {
    static const std::string none;
    return error_ ? *error_ : none;
  }

 private:
  template <class T, class Read>
  Arg<T> read(Read&& read_one) {
    const std::size_t index = reads_++;
    if (error_) return Arg<T>(this, index, std::nullopt);
    auto r = read_one();
    if (!r) {
      error_ = r.error();
      return Arg<T>(this, index, std::nullopt);
    }
    return Arg<T>(this, index, std::move(r).value());
  }

  template <class T>
  Result<T> read_required(std::string_view key) const {
    if constexpr (requires { T::from_arg(inv_, key); })
      return T::from_arg(inv_, key);
    else if constexpr (std::is_same_v<T, std::string>)
      return arg_string(inv_, key);
    else if constexpr (std::is_same_v<T, Json>)
      return arg_value(inv_, key);
    else
      return arg_as<T>(inv_, key);
  }
  template <class T>
  Result<std::optional<T>> read_optional(std::string_view key) const {
    if constexpr (std::is_same_v<T, std::string>)
      return arg_optional_string(inv_, key);
    else if constexpr (std::is_same_v<T, Json>)
      return arg_optional_value(inv_, key);
    else
      return arg_optional_as<T>(inv_, key);
  }

  [[noreturn]] static void used_unchecked();

  const Invocation& inv_;
  std::optional<std::string> error_;
  std::size_t reads_ = 0;
  mutable std::size_t checked_ = 0;  // the reads a passing check has covered
};

// One value read by an ArgReader; usable once a check of its reader has passed after the read.
template <class T>
class ArgReader::Arg {
 public:
  // An argument stays where it was read: it points at its reader, which does not outlive the
  // command's handler, so a copy kept for later work would outlive the reader. Later work takes
  // the value itself.
  Arg(const Arg&) = delete;
  Arg& operator=(const Arg&) = delete;

  T& operator*() { return checked(); }
  const T& operator*() const { return checked(); }
  T* operator->() { return &checked(); }
  const T* operator->() const { return &checked(); }

 private:
  friend class ArgReader;
  Arg(const ArgReader* reader, std::size_t index, std::optional<T> value)
      : reader_(reader), index_(index), value_(std::move(value)) {}

  const T& checked() const {
    if (index_ >= reader_->checked_ || !value_) used_unchecked();
    return *value_;
  }
  T& checked() { return const_cast<T&>(std::as_const(*this).checked()); }

  const ArgReader* reader_;
  std::size_t index_;
  std::optional<T> value_;
};

}  // namespace shell

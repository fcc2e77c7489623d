/*
 * Checks HTTP header names and values and reads them from JSON into ordered name/value pairs. The
 * first invalid entry ends the whole read with its reason.
 */
#include "core/http_fields.h"

#include <algorithm>
#include <cctype>

namespace shell {

bool is_http_token(std::string_view text) {
  // Alongside letters and digits, these are the other characters an HTTP token allows.
  static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return std::isalnum(c) || extra.find(static_cast<char>(c)) != std::string_view::npos;
  });
}

namespace {

bool is_http_field_value(std::string_view text) {
  // The length 3 keeps the NUL in the set; without it the literal would end before the NUL.
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace

Result<HeaderList> read_header_list(const Json& headers) {
  HeaderList out;
  auto add = [&](const Json& name, const Json& value) -> Result<void> {
    if (!name.is_string() || !value.is_string()) return err("header names and values must be strings");
    if (!is_http_token(name.get<std::string>())) return err("invalid header name");
    if (!is_http_field_value(value.get<std::string>())) return err("invalid header value");
    out.emplace_back(name.get<std::string>(), value.get<std::string>());
    return ok();
  };
  // Null yields an empty list, not an error.
  if (headers.is_null()) return out;
  if (headers.is_object()) {
    // nlohmann::json keeps object keys sorted and unique, so this form gives names in key order.
    // Only the list form keeps the page's order and allows repeated names.
    for (auto it = headers.begin(); it != headers.end(); ++it)
      if (auto r = add(Json(it.key()), it.value()); !r) return err(r.error());
  } else if (headers.is_array()) {
    for (const auto& pair : headers) {
      if (!pair.is_array() || pair.size() != 2) return err("headers must be [name, value] pairs");
      if (auto r = add(pair[0], pair[1]); !r) return err(r.error());
    }
  } else {
    return err("headers must be an object or a list of [name, value] pairs");
  }
  return out;
}

}  // namespace shell

#include "plugins/opener/mail_link.h"

#include <string>

#include "core/assets.h"

namespace shell::plugins::opener {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_blank(char c) { return static_cast<unsigned char>(c) <= 0x20 || c == '+'; }

}  // namespace

bool mail_link_attaches(std::string_view url) {
  constexpr std::string_view scheme = "mailto:";
  if (url.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if (lower(url[i]) != scheme[i]) return false;

  // Decoded until nothing changes: a client may decode once more than a check did. Each round
  // takes escapes away and adds none, so this ends.
  std::string text(url.substr(scheme.size()));
  for (std::string next = percent_decode_lossy(text); next != text; next = percent_decode_lossy(text))
    text = std::move(next);
  for (char& c : text) c = lower(c);

  // Every piece after the address is taken as a header, whichever separator a client honours.
  std::size_t start = text.find_first_of("?&;");
  while (start != std::string::npos) {
    std::size_t end = text.find_first_of("?&;", start + 1);
    std::string_view field =
        std::string_view(text).substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
    field = field.substr(0, field.find('='));
    while (!field.empty() && is_blank(field.front())) field.remove_prefix(1);
    if (field.starts_with("attach")) return true;
    start = end;
  }
  return false;
}

}  // namespace shell::plugins::opener

/*
 * Parses, prints and orders semantic versions. parse_semver takes off "+build" first and then
 * "-pre", so a hyphen inside the build text stays in build. It then requires exactly three numeric
 * core parts without leading zeros. compare orders by the core numbers, then ranks a release above
 * its pre-releases, then compares pre-release identifiers one by one; build text never affects the
 * order.
 */
#include "core/context.h"

#include <algorithm>
#include <charconv>

namespace shell {

namespace {

bool parse_number(std::string_view s, std::uint64_t& out) {
  // Leading zeros are refused ("01" fails, "0" passes). from_chars fails on overflow past uint64,
  // and the pointer check rejects trailing characters.
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

bool is_numeric(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t pos = s.find(sep, start);
    // When no separator is left, pos is npos and substr takes the rest, so "a..b" gives "a", "",
    // "b" and an empty string gives one empty part.
    out.push_back(s.substr(start, pos - start));
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return out;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (v.build.empty()) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (v.pre.empty()) return std::nullopt;
    for (auto part : split(v.pre, '.'))
      if (part.empty()) return std::nullopt;
    text = text.substr(0, dash);
  }
  auto parts = split(text, '.');
  if (parts.size() != 3) return std::nullopt;
  if (!parse_number(parts[0], v.major) || !parse_number(parts[1], v.minor) || !parse_number(parts[2], v.patch))
    return std::nullopt;
  return v;
}

std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + pre;
  if (!build.empty()) s += "+" + build;
  return s;
}

int SemVer::compare(const SemVer& o) const {
  auto cmp = [](auto a, auto b) { return a < b ? -1 : (a > b ? 1 : 0); };
  if (int c = cmp(major, o.major)) return c;
  if (int c = cmp(minor, o.minor)) return c;
  if (int c = cmp(patch, o.patch)) return c;
  // A pre-release sorts before its release.
  if (pre.empty() != o.pre.empty()) return pre.empty() ? 1 : -1;
  auto a = split(pre, '.'), b = split(o.pre, '.');
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    // Numeric identifiers rank below alphanumeric ones. Numbers compare by value ("alpha.2" sorts
    // before "alpha.10"), and other identifiers compare byte by byte.
    bool an = is_numeric(a[i]), bn = is_numeric(b[i]);
    if (an && bn) {
      std::uint64_t x = 0, y = 0;
      std::from_chars(a[i].data(), a[i].data() + a[i].size(), x);
      std::from_chars(b[i].data(), b[i].data() + b[i].size(), y);
      if (int c = cmp(x, y)) return c;
    } else if (an != bn) {
      return an ? -1 : 1;
    } else if (int c = a[i].compare(b[i])) {
      return c < 0 ? -1 : 1;
    }
  }
  // When all shared identifiers match, the longer list wins, so "1.0.0-alpha" sorts before
  // "1.0.0-alpha.1". Two empty pre fields each split to one empty part and compare equal.
  return cmp(a.size(), b.size());
}

}  // namespace shell

/*
 * Turns shortcut texts into key chords and gives each chord one spelling and one number.
 * parse_accelerator splits the text on "+", trims each part, and looks it up first as a modifier
 * alias (OR'd into a bit mask) and otherwise as a key name (mapped to a key code name).
 * canonical_text writes the modifiers in a fixed order followed by the code. chord_id hashes that
 * canonical text, so every spelling of the same keys gets the same id.
 */
#include "plugins/global_shortcut/accelerator.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <utility>
#include <vector>

namespace shell::plugins::global_shortcut {

namespace {

// Each byte goes to tolower as an unsigned char, so bytes above 0x7F are never passed as negative
// values; non-ASCII bytes pass through unchanged in the default locale.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Only leading and trailing whitespace goes, so "Page Up" keeps its inner space and then matches
// no key.
std::string trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

// Expects an already lower-cased name and matches it exactly. Every "command or control" spelling
// sets the control bit, whereas "command" and "cmd" alone set the super bit.
std::optional<unsigned> modifier(const std::string& name) {
  static const std::array<std::pair<const char*, unsigned>, 14> table{{
      {"shift", mod_shift},
      {"control", mod_control},
      {"ctrl", mod_control},
      {"commandorcontrol", mod_control},
      {"commandorctrl", mod_control},
      {"cmdorctrl", mod_control},
      {"cmdorcontrol", mod_control},
      {"alt", mod_alt},
      {"option", mod_alt},
      {"super", mod_super},
      {"meta", mod_super},
      {"command", mod_super},
      {"cmd", mod_super},
      {"win", mod_super},
  }};
  for (const auto& [n, m] : table)
    if (name == n) return m;
  return std::nullopt;
}

// Named keys by their lower-case spellings, each with its key code name.
const std::vector<std::pair<const char*, const char*>>& named_keys() {
  static const std::vector<std::pair<const char*, const char*>> table{
      {"space", "Space"},
      {"enter", "Enter"},
      {"return", "Enter"},
      {"tab", "Tab"},
      {"escape", "Escape"},
      {"esc", "Escape"},
      {"backspace", "Backspace"},
      {"delete", "Delete"},
      {"del", "Delete"},
      {"insert", "Insert"},
      {"home", "Home"},
      {"end", "End"},
      {"pageup", "PageUp"},
      {"pagedown", "PageDown"},
      {"up", "ArrowUp"},
      {"arrowup", "ArrowUp"},
      {"down", "ArrowDown"},
      {"arrowdown", "ArrowDown"},
      {"left", "ArrowLeft"},
      {"arrowleft", "ArrowLeft"},
      {"right", "ArrowRight"},
      {"arrowright", "ArrowRight"},
      {"capslock", "CapsLock"},
      {"numlock", "NumLock"},
      {"scrolllock", "ScrollLock"},
      {"printscreen", "PrintScreen"},
      {"pause", "Pause"},
      {"contextmenu", "ContextMenu"},
      {"-", "Minus"},
      {"minus", "Minus"},
      {"=", "Equal"},
      {"equal", "Equal"},
      {"[", "BracketLeft"},
      {"bracketleft", "BracketLeft"},
      {"]", "BracketRight"},
      {"bracketright", "BracketRight"},
      {"\\", "Backslash"},
      {"backslash", "Backslash"},
      {";", "Semicolon"},
      {"semicolon", "Semicolon"},
      {"'", "Quote"},
      {"quote", "Quote"},
      {"`", "Backquote"},
      {"backquote", "Backquote"},
      {",", "Comma"},
      {"comma", "Comma"},
      {".", "Period"},
      {"period", "Period"},
      {"/", "Slash"},
      {"slash", "Slash"},
      {"numpadadd", "NumpadAdd"},
      {"numpadsubtract", "NumpadSubtract"},
      {"numpadmultiply", "NumpadMultiply"},
      {"numpaddivide", "NumpadDivide"},
      {"numpaddecimal", "NumpadDecimal"},
      {"numpadenter", "NumpadEnter"},
      {"numpadequal", "NumpadEqual"},
      {"audiovolumeup", "AudioVolumeUp"},
      {"volumeup", "AudioVolumeUp"},
      {"audiovolumedown", "AudioVolumeDown"},
      {"volumedown", "AudioVolumeDown"},
      {"audiovolumemute", "AudioVolumeMute"},
      {"volumemute", "AudioVolumeMute"},
      {"mediaplaypause", "MediaPlayPause"},
      {"mediaplay", "MediaPlayPause"},
      {"mediastop", "MediaStop"},
      {"mediatracknext", "MediaTrackNext"},
      {"medianexttrack", "MediaTrackNext"},
      {"mediatrackprevious", "MediaTrackPrevious"},
      {"mediaprevioustrack", "MediaTrackPrevious"},
  };
  return table;
}

// An empty string is not all digits, so "f" alone or "digit" alone is never taken as a numbered
// key.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Case is folded before any test, so "k", "K", "keyk" and "KeyK" all give "KeyK", and "digit1"
// gives "Digit1".
std::optional<std::string> key_code(const std::string& name) {
  std::string l = lower(name);
  if (l.size() == 1 && l[0] >= 'a' && l[0] <= 'z') return std::string("Key") + char(std::toupper(l[0]));
  if (l.size() == 1 && l[0] >= '0' && l[0] <= '9') return std::string("Digit") + l;
  if (l.size() == 4 && l.rfind("key", 0) == 0 && l[3] >= 'a' && l[3] <= 'z')
    return std::string("Key") + char(std::toupper(l[3]));
  if (l.size() == 6 && l.rfind("digit", 0) == 0 && all_digits(l.substr(5))) return std::string("Digit") + l.substr(5);
  if (l.size() == 7 && l.rfind("numpad", 0) == 0 && all_digits(l.substr(6))) return std::string("Numpad") + l.substr(6);
  // Only one or two digits follow the "f", so stoi cannot overflow. "f05" gives "F5", while "f0"
  // and "f25" are refused here without reaching the named-key table.
  if (l.size() >= 2 && l.size() <= 3 && l[0] == 'f' && all_digits(l.substr(1))) {
    int n = std::stoi(l.substr(1));
    if (n >= 1 && n <= 24) return "F" + std::to_string(n);
    return std::nullopt;
  }
  for (const auto& [spelling, code] : named_keys())
    if (l == spelling) return std::string(code);
  // The code names themselves ("PageUp", "NumpadAdd") in any case.
  for (const auto& [_, code] : named_keys())
    if (l == lower(code)) return std::string(code);
  return std::nullopt;
}

}  // namespace

Result<KeyChord> parse_accelerator(std::string_view text) {
  std::string whole(text);
  auto fail = [&](const std::string& reason) {
    return err("Couldn't parse the shortcut \"" + whole + "\": " + reason);
  };
  // A text of only spaces counts as empty rather than as having an empty part.
  if (trim(text).empty()) return fail("it is empty");

  KeyChord chord;
  std::optional<std::string> key_name;
  std::size_t start = 0;
  // The loop runs while start equals the size, so a trailing "+" yields one last empty part:
  // "Ctrl+" and "Ctrl++K" are both refused, and "+" cannot itself be named as a key.
  while (start <= text.size()) {
    std::size_t end = text.find('+', start);
    if (end == std::string_view::npos) end = text.size();
    std::string part = trim(text.substr(start, end - start));
    start = end + 1;
    if (part.empty()) return fail("it has an empty part");
    auto m = modifier(lower(part));
    // Once a key has been seen, any later part is an error. A modifier after it gets the "must
    // come last" reason, and anything else gets the "more than one key" reason.
    if (key_name && m) return fail("the key \"" + *key_name + "\" must come last");
    if (key_name) return fail("it names more than one key (\"" + *key_name + "\" and \"" + part + "\")");
    if (m) {
      // Repeated or aliased modifiers simply OR together, so "Ctrl+Control+K" is the same chord as
      // "Control+K".
      chord.modifiers |= *m;
      continue;
    }
    auto code = key_code(part);
    if (!code) return fail("the key \"" + part + "\" is not known");
    chord.code = *code;
    key_name = part;
  }
  if (!key_name) return fail("it names no key, only modifiers");
  return chord;
}

// The order is fixed whatever the input, so "shift+cmdorctrl+k" and "Control+Shift+KeyK" both give
// "Control+Shift+KeyK".
std::string canonical_text(const KeyChord& chord) {
  std::string s;
  if (chord.modifiers & mod_control) s += "Control+";
  if (chord.modifiers & mod_alt) s += "Alt+";
  if (chord.modifiers & mod_shift) s += "Shift+";
  if (chord.modifiers & mod_super) s += "Super+";
  return s + chord.code;
}

// This is 32-bit FNV-1a over the canonical text: the standard offset basis, then for each byte an
// XOR followed by a multiply by the FNV prime, modulo 2^32.
std::uint32_t chord_id(const KeyChord& chord) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : canonical_text(chord)) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

}  // namespace shell::plugins::global_shortcut

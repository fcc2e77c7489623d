#pragma once
// Shortcut texts such as "CommandOrControl+Shift+K", "Alt+F4" or "F10": modifiers joined by "+"
// with one key last. Names are case-insensitive; a key may also be given by its physical key
// code name ("KeyK", "Digit1", "NumpadAdd").
#include <cstdint>
#include <string>
#include <string_view>

#include "core/desktop.h"
#include "core/result.h"

namespace shell::plugins::global_shortcut {

Result<KeyChord> parse_accelerator(std::string_view text);

// One spelling per chord ("Control+Shift+KeyK"), so that different texts for the same keys are
// the same shortcut.
std::string canonical_text(const KeyChord& chord);

// The number the page sees as the shortcut's id: the same for every spelling of a chord.
std::uint32_t chord_id(const KeyChord& chord);

}  // namespace shell::plugins::global_shortcut

/*
 * Turns the decoder's dictionary entries into the words and sentence text the service writes:
 * clean_word drops markers and variant suffixes, english_case capitalises the first word and the
 * pronoun, and sentence_text joins the words with their punctuation.
 */
#include <cctype>

#include "recognizer.h"

namespace standin {

std::string clean_word(std::string_view raw) {
  if (raw.empty() || raw.front() == '<' || raw.front() == '[' || raw.starts_with("++")) return {};
  // Only a trailing "(...)" is cut, from the first '(': "read(2)" -> "read", but "(" stays as it
  // is.
  if (const auto paren = raw.find('('); paren != std::string_view::npos && raw.ends_with(')'))
    raw = raw.substr(0, paren);
  return std::string(raw);
}

void english_case(std::vector<Word>& words) {
  // The cast to unsigned char keeps std::toupper defined for bytes above 127.
  auto upper_first = [](std::string& t) {
    if (!t.empty()) t[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(t[0])));
  };
  for (Word& w : words)
    if (w.text == "i" || w.text.starts_with("i'")) upper_first(w.text);
  if (!words.empty()) upper_first(words.front().text);
}

std::string sentence_text(const std::vector<Word>& words) {
  std::string text;
  for (const Word& w : words) {
    if (!text.empty()) text += ' ';
    text += w.text;
    text += w.punctuation;
  }
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace standin

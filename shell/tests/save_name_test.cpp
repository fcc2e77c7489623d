// The name a save dialog answers with, for the filters the page offers.
#include <gtest/gtest.h>

#include "gtk/dialogs.h"

namespace {

// Each filter pairs a label with its extensions. "*" means any file, and such a filter adds no
// extension.
const std::vector<shell::FileFilter> documents = {{"word文档", {"doc"}}, {"txt文本文件", {"txt"}}};
const std::vector<shell::FileFilter> subtitles = {{"SRT字幕", {"srt"}}};
const std::vector<shell::FileFilter> anything = {{"所有文件", {"*"}}};

struct Case {
  const char* what;
  const std::vector<shell::FileFilter>* filters;
  // -1 is turned into a null filter pointer in the loop.
  int chosen;  // index into the filters, -1 for none
  const char* typed;
  const char* answer;
};

TEST(SaveName, FollowsTheChosenFilterOrTheTypedExtension) {
  // The typed name keeps its extension if any offered filter lists it, ignoring case. Otherwise
  // the chosen filter's extension is appended. "v1.2" counts as having the extension "2",
  // "report." loses its trailing dot, and ".doc" counts as having no extension.
  const Case cases[] = {
      {"no extension, txt chosen", &documents, 1, "report", "report.txt"},
      {"no extension, doc chosen", &documents, 0, "report", "report.doc"},
      {"an offered extension typed stays", &documents, 0, "notes.txt", "notes.txt"},
      {"in capitals too", &documents, 1, "NOTES.DOC", "NOTES.DOC"},
      {"an extension not offered gets the filter's", &documents, 1, "v1.2", "v1.2.txt"},
      {"a name ending with a dot", &documents, 1, "report.", "report.txt"},
      {"a hidden-looking name", &documents, 0, ".doc", ".doc.doc"},
      {"subtitles", &subtitles, 0, "live", "live.srt"},
      {"no filter chosen adds nothing", &documents, -1, "report", "report"},
      {"a filter for any file adds nothing", &anything, 0, "report", "report"},
  };
  for (const auto& c : cases) {
    // The chosen filter is passed as a pointer into the offered list, or as null when the user
    // chose none.
    const shell::FileFilter* chosen = c.chosen < 0 ? nullptr : &(*c.filters)[c.chosen];
    EXPECT_EQ(shell::gtk::save_name_with_extension(c.typed, *c.filters, chosen), c.answer) << c.what;
  }
}

}  // namespace

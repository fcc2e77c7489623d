#pragma once
// Native file choosers and message boxes, modal to their window and never blocking the main
// loop: each returns at once and reports the answer through its callback.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/desktop.h"

namespace shell::gtk {

void show_file_dialog(GtkWindow* parent, const FileDialogRequest& request, Desktop::FileDialogDone done);
void show_message_dialog(GtkWindow* parent, const MessageDialogRequest& request, std::function<void(bool)> done);

// Answers the page's own file input (the play bar's media picker) with a native chooser of
// the given title: the engine's own would be titled in English ("Select File").
void run_page_file_chooser(GtkWindow* parent, const std::string& title, WebKitFileChooserRequest* request);

// The name a save dialog gives: `name` itself when its extension is one of the filters'
// (compared without regard to case), otherwise `name` with the chosen filter's first extension
// added ("report" with "txt文本文件" chosen gives "report.txt"); a filter for any file, or no
// chosen filter, adds nothing.
std::string save_name_with_extension(const std::string& name, const std::vector<FileFilter>& filters,
                                     const FileFilter* chosen);

// "*.[dD][oO][cC]": GTK's patterns are case-sensitive, and "REPORT.DOC" is a .doc file too.
std::string extension_pattern(const std::string& extension);

}  // namespace shell::gtk

/* The smallest WebKitGTK host: one window, one view, a page loaded from disk. It reports the
 * page's first script on standard error and exits, as the program does under
 * SHELL_STARTUP_PROBE=first-script, so the two start-up times can be compared. */
#include <stdio.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

static void on_message(WebKitUserContentManager *m, JSCValue *v, gpointer d) {
  fprintf(stderr, "startup-probe first-script\n");
  fflush(stderr);
  _Exit(0);
}

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  gtk_init(&argc, &argv);
  WebKitUserContentManager *content = webkit_user_content_manager_new();
  WebKitUserScript *script = webkit_user_script_new("window.webkit.messageHandlers.startupProbe.postMessage(1);",
                                                    WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_content_manager_register_script_message_handler(content, "startupProbe");
  g_signal_connect(content, "script-message-received::startupProbe", G_CALLBACK(on_message), NULL);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1460, 850);
  GtkWidget *view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, NULL));
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 1;
}

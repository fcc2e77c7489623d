/* The smallest WebKitGTK host: one window, one view, a page loaded from disk. It reports the
 * page's first script on standard error and exits, as the program does under
 * SHELL_STARTUP_PROBE=first-script, so the two start-up times can be compared.
 *
 * With BARE_HOST_PAGE_PROBE=1 it is the page that reports, by posting to the same "startupProbe"
 * handler (the bare editor page does once its editor has been drawn).
 *
 * With BARE_HOST_AUTOMATION=1 it stays open and lets WebKitWebDriver drive its view instead,
 * so that a benchmark can run the same steps in the program and in a bare page on the same
 * engine. The page is the first argument that is not an option. */
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

static WebKitWebView *view;

static void on_message(WebKitUserContentManager *m, JSCValue *v, gpointer d) {
  fprintf(stderr, "startup-probe first-script\n");
  fflush(stderr);
  _Exit(0);
}

static WebKitWebView *on_create_web_view(WebKitAutomationSession *session, gpointer d) { return view; }

static void on_automation_started(WebKitWebContext *context, WebKitAutomationSession *session, gpointer d) {
  WebKitApplicationInfo *info = webkit_application_info_new();
  webkit_application_info_set_name(info, "bare-host");
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), NULL);
}

/* As the program decides it: where OpenGL can only be the software rasteriser (no GPU render
 * node nor NVIDIA device, or software OpenGL asked for), pages are drawn on the CPU, so that the
 * two are compared drawing the same way. */
static gboolean software_gl_only(void) {
  const char *software = getenv("LIBGL_ALWAYS_SOFTWARE");
  if (software && *software && strcmp(software, "0") != 0 && strcmp(software, "false") != 0) return TRUE;
  if (access("/dev/nvidia0", F_OK) == 0) return FALSE;
  DIR *dri = opendir("/dev/dri");
  gboolean gpu = FALSE;
  for (struct dirent *e; dri && !gpu && (e = readdir(dri));) gpu = strncmp(e->d_name, "renderD", 7) == 0;
  if (dri) closedir(dri);
  return !gpu;
}

int main(int argc, char **argv) {
  const char *page = NULL;
  for (int i = 1; i < argc && !page; i++)
    if (argv[i][0] != '-') page = argv[i];
  if (!page) return 2;
  const char *automation_env = getenv("BARE_HOST_AUTOMATION");
  gboolean automation = automation_env && strcmp(automation_env, "1") == 0;
  gtk_init(&argc, &argv);
  WebKitWebContext *context = webkit_web_context_get_default();
  WebKitUserContentManager *content = webkit_user_content_manager_new();
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), NULL);
  } else {
    const char *page_probe = getenv("BARE_HOST_PAGE_PROBE");
    if (!page_probe || strcmp(page_probe, "1") != 0) {
      WebKitUserScript *script = webkit_user_script_new("window.webkit.messageHandlers.startupProbe.postMessage(1);",
                                                      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
      webkit_user_content_manager_add_script(content, script);
    }
    webkit_user_content_manager_register_script_message_handler(content, "startupProbe");
    g_signal_connect(content, "script-message-received::startupProbe", G_CALLBACK(on_message), NULL);
  }
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1460, 850);
  WebKitWebsitePolicies *policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, NULL);
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                      "is-controlled-by-automation", automation, "website-policies", policies, NULL));
  /* As the program does: file pages may read files beside them, and media play without a gesture. */
  WebKitSettings *settings = webkit_web_view_get_settings(view);
  webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  if (software_gl_only()) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
  webkit_web_view_load_uri(view, page);
  gtk_widget_show_all(window);
  gtk_main();
  return automation ? 0 : 1;
}

// File dialogs: GTK's native chooser (the desktop portal's where there is one, else GTK's own
// dialog), shown without blocking the loop and answered through a callback when it closes.
#include <memory>
#include <string>

#include "core/ui_language.h"
#include "platform/gtk/gtk_shell.h"

namespace amb {
namespace {

struct PendingFolderChoice {
  std::function<void(Shell::FolderChoice)> done;
};

void on_folder_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PendingFolderChoice> pending(static_cast<PendingFolderChoice*>(data));
  Shell::FolderChoice answer = Shell::FolderChoice::ok(std::nullopt);
  if (response == GTK_RESPONSE_ACCEPT) {
    GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
    char* path = file ? g_file_get_path(file) : nullptr;
    if (path)
      answer = Shell::FolderChoice::ok(std::string(path));
    else
      answer = Shell::FolderChoice::fail("the chosen folder is not on this computer's disks");
    g_free(path);
    if (file) g_object_unref(file);
  }
  // The dialog goes before the answer, so whatever the answer opens is not behind it.
  g_object_unref(dialog);
  pending->done(std::move(answer));
}

struct PendingFileChoice {
  std::function<void(std::vector<std::string>)> done;
};

void on_files_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PendingFileChoice> pending(static_cast<PendingFileChoice*>(data));
  std::vector<std::string> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
    for (GSList* item = files; item; item = item->next) {
      // A file that lives only behind a URI (a network place without a local mount) has no
      // path the intake could read, so it is left out.
      if (char* path = g_file_get_path(G_FILE(item->data))) {
        paths.emplace_back(path);
        g_free(path);
      }
    }
    g_slist_free_full(files, g_object_unref);
  }
  g_object_unref(dialog);
  pending->done(std::move(paths));
}

// What GTK's own dialogs are titled when nobody names them, in the program's language; GTK's
// fallback title would be the program's bare name, which tells the user nothing.
const char* dialog_title(const std::string& preferred, const char* english, const char* german) {
  return ui_language(preferred) == UiLanguage::german ? german : english;
}

// Both dialogs start in the home folder: GTK would open on its list of recent files, where no
// folder can be chosen and the folder dialog's Open stays greyed.
GtkFileChooserNative* new_dialog(GtkWindow* owner, GtkFileChooserAction action, const char* title) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title, owner, action, nullptr, nullptr);
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), g_get_home_dir());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  return dialog;
}

}  // namespace

void GtkShell::choose_files(std::string_view owner,
                            std::function<void(std::vector<std::string>)> done) {
  GtkFileChooserNative* dialog = new_dialog(window(owner), GTK_FILE_CHOOSER_ACTION_OPEN,
                                            dialog_title(preferred_language(), "Open", "Öffnen"));
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(on_files_response),
                   new PendingFileChoice{std::move(done)});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void GtkShell::choose_folder(std::string_view owner, std::function<void(FolderChoice)> done) {
  GtkFileChooserNative* dialog =
      new_dialog(window(owner), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                 dialog_title(preferred_language(), "Select Folder", "Ordner auswählen"));
  g_signal_connect(dialog, "response", G_CALLBACK(on_folder_response),
                   new PendingFolderChoice{std::move(done)});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace amb

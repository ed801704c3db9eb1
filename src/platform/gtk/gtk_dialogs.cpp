// File dialogs: GTK's native chooser (the desktop portal's where there is one, else GTK's own
// dialog), shown without blocking the loop and answered through a callback when it closes.
#include <memory>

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

}  // namespace

void GtkShell::choose_folder(std::string_view owner, std::function<void(FolderChoice)> done) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      nullptr, window(owner), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(on_folder_response),
                   new PendingFolderChoice{std::move(done)});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace amb

// Native file dialogs: a GtkFileChooserNative (the desktop portal's dialog
// where one runs) shown without a nested main loop; the calling pool thread
// waits for the answer while the main loop goes on serving the page.
#include <future>

#include "shell/gtk/gtk_shell.h"

namespace fennlow {

namespace {

using Answer = std::promise<DialogOutcome>;

// "mp4" → "*.[mM][pP]4": the same extension in any letter case.
std::string any_case_pattern(const std::string& extension) {
  std::string out = "*.";
  for (const char c : extension) {
    const char lower = static_cast<char>(g_ascii_tolower(c));
    const char upper = static_cast<char>(g_ascii_toupper(c));
    if (lower == upper) {
      out += c;
    } else {
      out += '[';
      out += lower;
      out += upper;
      out += ']';
    }
  }
  return out;
}

GtkFileChooserAction action_for(DialogKind kind) {
  switch (kind) {
    case DialogKind::SaveFile: return GTK_FILE_CHOOSER_ACTION_SAVE;
    case DialogKind::PickFolder: return GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    case DialogKind::OpenFile:
    case DialogKind::OpenFiles: return GTK_FILE_CHOOSER_ACTION_OPEN;
  }
  return GTK_FILE_CHOOSER_ACTION_OPEN;
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Answer> answer(static_cast<Answer*>(data));
  DialogOutcome outcome;
  if (response == GTK_RESPONSE_ACCEPT) {
    std::vector<std::filesystem::path> chosen;
    GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f != nullptr; f = f->next) {
      // An entry that is not a local path counts as not chosen.
      if (char* path = g_file_get_path(G_FILE(f->data))) {
        chosen.emplace_back(path);
        g_free(path);
      }
    }
    g_slist_free_full(files, g_object_unref);
    if (!chosen.empty()) outcome = std::move(chosen);
  }
  answer->set_value(std::move(outcome));
  g_object_unref(dialog);
}

void show_dialog(GtkWindow* parent, const FileDialogRequest& request, std::unique_ptr<Answer> answer) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(request.title ? request.title->c_str() : nullptr, parent,
                                                             action_for(request.kind), nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), parent != nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, request.kind == DialogKind::OpenFiles);
  for (const auto& f : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, any_case_pattern(ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
  if (request.start_folder) gtk_file_chooser_set_current_folder(chooser, request.start_folder->c_str());
  if (request.kind == DialogKind::SaveFile) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (request.file_name) gtk_file_chooser_set_current_name(chooser, request.file_name->c_str());
  }
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), answer.release());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

Result<DialogOutcome> GtkShell::run_file_dialog(const FileDialogRequest& request) {
  // Waiting here on the main thread would stop the very loop that runs the dialog.
  if (on_main_thread()) return AppError::io("interrupted");
  auto answer = std::make_unique<Answer>();
  std::future<DialogOutcome> outcome = answer->get_future();
  post_main([this, request, answer = std::shared_ptr<Answer>(answer.release())]() mutable {
    GtkWindow* parent = nullptr;
    if (main_ && main_->is_visible()) parent = main_->gtk_window();
    show_dialog(parent, request, std::make_unique<Answer>(std::move(*answer)));
  });
  try {
    return outcome.get();
  } catch (const std::future_error&) {
    // The main loop ended before the dialog answered.
    return AppError::io("interrupted");
  }
}

}  // namespace fennlow

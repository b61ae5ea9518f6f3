// Native open and save dialogs (GtkFileChooserNative), answered asynchronously; a lone message window.

#include "shell/gobject_ptr.h"
#include "shell/runtime.h"
#include "support/text.h"

namespace korvane::shell {
namespace {

using nlohmann::json;

// Holds what on_response needs once the user answers, long after show_dialog has returned. It
// belongs to the signal closure.
struct DialogRequest {
    Responder responder;
    bool multiple = false;
};

// A missing key, a value of another type or options that are no object all give an empty string.
// The contains test must come first, because operator[] on a const json must not be used with an
// absent key.
std::string text_option(const json& options, const char* key) {
    return options.is_object() && options.contains(key) && options[key].is_string() ? options[key].get<std::string>()
                                                                                    : std::string();
}

// Nothing but a JSON true counts: the text "true", the number 1 and a missing key all give false.
bool flag_option(const json& options, const char* key) {
    return options.is_object() && options.contains(key) && options[key].is_boolean() && options[key].get<bool>();
}

// GTK 3 patterns match case-sensitively: "sfc" becomes "*.[sS][fF][cC]".
std::string extension_pattern(const std::string& extension) {
    // A lone "*" stands for every file; without this case the loop would turn it into "*.[*]",
    // which matches names ending in a literal star.
    if (extension == "*") return "*";
    std::string pattern = "*.";
    for (char c : extension) {
        // The two forms differ just for letters, so digits and other characters skip the bracket
        // pair: "mp3" becomes "*.[mM][pP]3".
        if (ascii_lower(c) != ascii_upper(c)) {
            pattern += '[';
            pattern += ascii_lower(c);
            pattern += ascii_upper(c);
            pattern += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']') {
            // In brackets a wildcard character matches itself and no longer acts as part of the
            // pattern syntax.
            pattern += '[';
            pattern += c;
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

void add_filters(GtkFileChooser* chooser, const json& options) {
    if (!options.is_object() || !options.contains("filters") || !options["filters"].is_array()) return;
    for (const auto& filter : options["filters"]) {
        // A malformed entry is passed over and the remaining filters are still added.
        if (!filter.is_object()) continue;
        GtkFileFilter* gtk_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtk_filter, text_option(filter, "name").c_str());
        if (filter.contains("extensions") && filter["extensions"].is_array())
            for (const auto& extension : filter["extensions"])
                if (extension.is_string())
                    gtk_file_filter_add_pattern(gtk_filter, extension_pattern(extension.get<std::string>()).c_str());
        gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
    }
}

// A default path names a folder to start in, or (save dialog) a file name, possibly inside a folder.
void apply_default_path(GtkFileChooser* chooser, const std::string& path, bool saving) {
    if (path.empty()) return;
    if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(chooser, path.c_str());
        return;
    }
    // An open dialog has no name field to fill in, so a path that is not an existing folder is
    // ignored there.
    if (!saving) return;
    GCharPtr folder(g_path_get_dirname(path.c_str()));
    GCharPtr name(g_path_get_basename(path.c_str()));
    // "/tmp/a.txt" gives folder "/tmp" and name "a.txt". A bare "a.txt" gives the folder ".",
    // which is why the path itself must be absolute; then just the name is set.
    if (g_path_is_absolute(path.c_str()) && g_file_test(folder.get(), G_FILE_TEST_IS_DIR))
        gtk_file_chooser_set_current_folder(chooser, folder.get());
    gtk_file_chooser_set_current_name(chooser, name.get());
}

// The shape of the answer follows the request and not the number of files: with multiple set, even
// one file comes back as an array.
json chosen_paths(GtkFileChooser* chooser, bool multiple) {
    if (!multiple) {
        // GTK returns a string the caller must free, or null when the choice has no local path;
        // null becomes JSON null.
        GCharPtr file(gtk_file_chooser_get_filename(chooser));
        return file ? json(file.get()) : json(nullptr);
    }
    json paths = json::array();
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    for (GSList* item = files; item; item = item->next) paths.push_back(static_cast<const char*>(item->data));
    // Both the list and the strings in it belong to us; push_back has already copied each string
    // into the JSON array.
    g_slist_free_full(files, g_free);
    return paths;
}

// Any response other than accept, such as cancelling or closing the dialog, resolves with JSON
// null, so the page sees a cancel as an answer and not as an error.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    const auto* request = static_cast<DialogRequest*>(data);
    const json answer =
        response == GTK_RESPONSE_ACCEPT ? chosen_paths(GTK_FILE_CHOOSER(dialog), request->multiple) : json(nullptr);
    // File names on Linux are bytes and may not be UTF-8. The replace handler puts U+FFFD in their
    // place, where the default would throw out of a GTK callback.
    request->responder.resolve(answer.dump(-1, ' ', false, json::error_handler_t::replace));
    g_object_unref(dialog);  // drops our reference; the request goes with the dialog
}

void delete_request(gpointer data, GClosure*) { std::unique_ptr<DialogRequest>(static_cast<DialogRequest*>(data)); }

void show_dialog(GtkWindow* parent, const json& options, Responder responder, bool saving) {
    // For a save dialog both flags are forced to false, whatever the options say.
    const bool directory = !saving && flag_option(options, "directory");
    const bool multiple = !saving && flag_option(options, "multiple");
    const auto action = saving ? GTK_FILE_CHOOSER_ACTION_SAVE
                               : (directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN);
    const std::string title = text_option(options, "title");
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.c_str(), parent, action, saving ? "_Enregistrer" : "_Ouvrir", "_Annuler");
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, saving);
    // Filters select files by name, so they are left out when a folder is to be chosen.
    if (!directory) add_filters(chooser, options);
    apply_default_path(chooser, text_option(options, "defaultPath"), saving);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);

    auto request = std::make_unique<DialogRequest>(DialogRequest{std::move(responder), multiple});
    // From here the closure owns the request. Our reference to the dialog is kept on purpose after
    // this function returns: on_response releases it, and that frees the request too.
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), request.release(), delete_request,
                          GConnectFlags{});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

void show_open_dialog(GtkWindow* parent, const json& options, Responder responder) {
    show_dialog(parent, options, std::move(responder), false);
}

void show_save_dialog(GtkWindow* parent, const json& options, Responder responder) {
    show_dialog(parent, options, std::move(responder), true);
}

}  // namespace korvane::shell

namespace korvane::shell {

// Blocks the caller until the window is closed, unlike the file dialogs, and needs no parent
// window or running main loop.
std::expected<void, std::string> show_lone_message(const std::string& title, const std::string& text) {
    // Unlike gtk_init, this check returns false without a display and does not end the process, so
    // the caller gets an error to report.
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open the display"));
    // The text goes in as an argument of "%s", so a percent sign in it is shown as it is and not
    // read as a format directive.
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return {};
}

}  // namespace korvane::shell

// plugin:dialog — native GTK message, question and confirmation boxes and the file open and
// save dialogs. Each dialog is modal to the calling window and answers when it is dismissed,
// without blocking the main loop.
#include <filesystem>

#include "shell/core/op_args.hpp"
#include "shell/window/ops.hpp"

namespace murmelix::shell {

namespace {

// Selects the arguments read, the buttons shown and the shape of the answer: Ask and Confirm
// settle with true or false, Message with null, Open and Save with a path, a list of paths or
// null.
enum class Kind { Ask, Confirm, Message, Open, Save };

// Lives as long as the dialog; a dialog destroyed without a response answers as cancelled.
struct DialogCall {
    // Set by aggregate initialisation in the order kind, multiple, reply, so a new member placed
    // before `reply` would shift the values given in show_message and show_chooser.
    Kind kind;
    bool multiple = false;
    Reply reply;
    bool answered = false;

    // The first answer wins. The flag goes up before the reply runs, so the destructor's own
    // settle does nothing after a response has been answered.
    void settle(Answer answer) {
        if (answered) return;
        answered = true;
        reply(std::move(answer));
    }
    // Covers a dialog that goes away without a response, for example when its parent window is
    // destroyed. The fallback is ready-made JSON text, false for the two yes-or-no kinds and null
    // for the rest, so the page's call still completes.
    ~DialogCall() {
        settle(kind == Kind::Ask || kind == Kind::Confirm ? Answer("false") : Answer("null"));
    }
};

// Null when the label finds no window. GTK accepts a null parent and shows the dialog without
// tying it to a window.
GtkWindow* parent_of(ShellRuntime& s, const PluginCall& c) {
    WindowEntry* w = s.find_window(c.window_label);
    return w ? w->window : nullptr;
}

// An empty optional compares unequal to a string, so a missing kind and an unknown one such as
// "notice" both fall through to the info type.
GtkMessageType message_type(const std::optional<std::string>& kind) {
    if (kind == "warning") return GTK_MESSAGE_WARNING;
    if (kind == "error") return GTK_MESSAGE_ERROR;
    return GTK_MESSAGE_INFO;
}

std::string text(const nlohmann::json& value) { return value.dump(); }

// Closing the box from the window manager arrives here too, as a response that is neither YES nor
// OK, and so counts as false. The answer must be settled before the destroy, because destroying
// the dialog releases the handler that owns `call`.
void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* call = static_cast<DialogCall*>(data);
    const bool yes = response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK;
    call->settle(call->kind == Kind::Message ? Answer("null") : Answer(text(yes)));
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Every argument is read before a widget exists, so an early return has nothing to destroy and the
// reply is still in `c` for fail to use.
void show_message(ShellRuntime& s, PluginCall& c, Kind kind) {
    auto message = op_args::req_string(c, "message");
    if (!message) return fail(c, message.error());
    auto title = op_args::opt_string(c, "title");
    if (!title) return fail(c, title.error());
    auto type = op_args::opt_string(c, "kind");
    if (!type) return fail(c, type.error());
    const bool ask = kind == Kind::Ask;
    // Confirm and Message share the ok and cancel names. Message reads the cancel label as well
    // but makes no button from it.
    auto yes = op_args::opt_string(c, ask ? "yesButtonLabel" : "okButtonLabel");
    if (!yes) return fail(c, yes.error());
    auto no = op_args::opt_string(c, ask ? "noButtonLabel" : "cancelButtonLabel");
    if (!no) return fail(c, no.error());

    // The text goes in as an argument to "%s", so a message such as "100% done" is shown as it is
    // and not read as a format string. The stock buttons are left out because the labels can come
    // from the call.
    GtkWidget* dialog = gtk_message_dialog_new(
        parent_of(s, c), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        message_type(*type), GTK_BUTTONS_NONE, "%s", message->c_str());
    if (*title) gtk_window_set_title(GTK_WINDOW(dialog), (*title)->c_str());
    if (kind != Kind::Message) {
        // The negative button is added first and so precedes the affirmative one. The underscore
        // in a label marks the letter that follows as its keyboard mnemonic.
        gtk_dialog_add_button(GTK_DIALOG(dialog), no->value_or(ask ? "_No" : "_Cancel").c_str(),
                              ask ? GTK_RESPONSE_NO : GTK_RESPONSE_CANCEL);
    }
    const GtkResponseType affirmative = ask ? GTK_RESPONSE_YES : GTK_RESPONSE_OK;
    gtk_dialog_add_button(GTK_DIALOG(dialog), yes->value_or(ask ? "_Yes" : "_OK").c_str(),
                          affirmative);
    // Return picks the affirmative button.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), affirmative);
    // From here the reply belongs to the dialog, and `c` can no longer be answered. Nothing after
    // this line may fail through `c`.
    auto* call = new DialogCall{kind, false, std::move(c.reply)};
    // The closure owns `call`: its destroy notifier deletes it once the handler is gone, both
    // after a response and when the dialog dies with its parent. Deleting it in the response
    // handler as well would free it twice.
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(on_message_response), call,
        [](gpointer p, GClosure*) { delete static_cast<DialogCall*>(p); }, GConnectFlags(0));
    gtk_widget_show(dialog);
}

void ask(ShellRuntime& s, PluginCall& c) { show_message(s, c, Kind::Ask); }
void confirm(ShellRuntime& s, PluginCall& c) { show_message(s, c, Kind::Confirm); }
void message(ShellRuntime& s, PluginCall& c) { show_message(s, c, Kind::Message); }

void on_file_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* call = static_cast<DialogCall*>(data);
    // Starts as JSON null, which is the answer for Cancel, for closing the dialog and for an
    // accept that yields no file name.
    nlohmann::json result;
    if (response == GTK_RESPONSE_ACCEPT) {
        // The caller owns both the list and the strings in it. Each name is released by its
        // GCharPtr as the loop passes, the list nodes by g_slist_free afterwards.
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        auto list = nlohmann::json::array();
        for (GSList* f = files; f; f = f->next) {
            GCharPtr name(static_cast<char*>(f->data));
            list.push_back(name.get());
        }
        g_slist_free(files);
        // The shape follows what was asked, not how many were picked: choosing only /tmp/a.mp4
        // gives ["/tmp/a.mp4"] with multiple and "/tmp/a.mp4" without.
        if (call->multiple) {
            result = std::move(list);
        } else if (!list.empty()) {
            result = list.front();
        }
    }
    // File names on Linux are plain bytes. The replace handler swaps invalid UTF-8 for the
    // replacement character, where the default dump would throw out of a GTK callback.
    call->settle(result.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

// filters: [{name, extensions: ["mp4", "mov"]}]
std::expected<void, std::string> add_filters(GtkFileChooser* chooser,
                                             const nlohmann::json& filters) {
    if (filters.is_null()) return {};
    if (!filters.is_array())
        return std::unexpected("invalid args `filters`: expected a list of filters");
    for (const auto& f : filters) {
        // Checked before the filter is created, so a bad entry returns without leaving an unowned
        // filter behind. Filters already added belong to the chooser and go with it.
        if (!f.is_object() || !f.contains("extensions") || !f["extensions"].is_array()) {
            return std::unexpected(
                "invalid args `filters`: each filter needs a list of extensions");
        }
        GtkFileFilter* filter = gtk_file_filter_new();
        if (f.contains("name") && f["name"].is_string())
            gtk_file_filter_set_name(filter, f["name"].get<std::string>().c_str());
        // Each extension becomes a glob, "mp4" giving "*.mp4". Entries that are not strings are
        // skipped without an error.
        for (const auto& ext : f["extensions"]) {
            if (ext.is_string())
                gtk_file_filter_add_pattern(filter, ("*." + ext.get<std::string>()).c_str());
        }
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
    return {};
}

void show_chooser(ShellRuntime& s, PluginCall& c, Kind kind) {
    auto title = op_args::opt_string(c, "title");
    if (!title) return fail(c, title.error());
    auto default_path = op_args::opt_string(c, "defaultPath");
    if (!default_path) return fail(c, default_path.error());
    auto directory = op_args::opt_bool(c, "directory");
    if (!directory) return fail(c, directory.error());
    auto multiple = op_args::opt_bool(c, "multiple");
    if (!multiple) return fail(c, multiple.error());
    auto filters = op_args::any(c, "filters");
    if (!filters) return fail(c, filters.error());

    const bool save = kind == Kind::Save;
    // Save is tested first, so `directory` has no effect on a save dialog.
    const GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : directory->value_or(false)
                                            ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        title->value_or(save ? "Save" : "Open").c_str(), parent_of(s, c), action, "_Cancel",
        GTK_RESPONSE_CANCEL, save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    // The dialog already exists here, so a failure has to destroy it. The reply has not been moved
    // yet, which is why fail can still answer.
    if (auto added = add_filters(chooser, *filters); !added) {
        gtk_widget_destroy(dialog);
        return fail(c, added.error());
    }
    const bool many = !save && multiple->value_or(false);
    gtk_file_chooser_set_select_multiple(chooser, many);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    // An existing directory is opened as the folder. Otherwise a save splits the path,
    // /home/u/out.txt giving folder /home/u and suggested name out.txt, and an open preselects the
    // file. The error_code overload makes an unreadable or absent path count as no directory
    // instead of throwing.
    if (*default_path) {
        std::error_code ec;
        const std::filesystem::path path(**default_path);
        if (std::filesystem::is_directory(path, ec)) {
            gtk_file_chooser_set_current_folder(chooser, path.c_str());
        } else if (save) {
            // A bare name such as out.txt has no parent, so the chooser keeps its own starting
            // folder and only the name is filled in.
            if (path.has_parent_path())
                gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
            gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
        } else {
            gtk_file_chooser_set_filename(chooser, path.c_str());
        }
    }
    // `many` is stored, not the raw option, so the answer's shape agrees with the selection mode
    // set on the chooser.
    auto* call = new DialogCall{kind, many, std::move(c.reply)};
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(on_file_response), call,
        [](gpointer p, GClosure*) { delete static_cast<DialogCall*>(p); }, GConnectFlags(0));
    gtk_widget_show(dialog);
}

void open(ShellRuntime& s, PluginCall& c) { show_chooser(s, c, Kind::Open); }
void save(ShellRuntime& s, PluginCall& c) { show_chooser(s, c, Kind::Save); }

}  // namespace

Plugin dialog_plugin() {
    return {
        "dialog",
        {{"ask", ask}, {"confirm", confirm}, {"message", message}, {"open", open}, {"save", save}}};
}

}  // namespace murmelix::shell

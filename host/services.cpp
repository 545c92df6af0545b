/*
 * Carries out the page's host calls on the GTK main thread. call checks the window's grant, then
 * dispatches by command name to a native dialog, a file write, the system opener, a version or
 * platform answer, exit or restart, or the updater. Dialogs answer later through heap records that
 * their response handlers free; automated runs may answer them from canned JSON instead. A save
 * dialog's answer is recorded in writable_paths_, and write_file accepts only recorded texts, so a
 * save dialog must come before its write.
 */
#include "services.h"


#include <algorithm>
#include <cctype>
#include <memory>

#include <spdlog/spdlog.h>

#include "folder_walk.h"
#include "path_text.h"

namespace tallyvane {
namespace {

using nlohmann::json;

// Lets unique_ptr release GLib memory with the matching free function, so each early return still
// frees what GLib handed out.
template <class T, void (*Free)(T*)>
struct GFreer {
  void operator()(T* pointer) const { Free(pointer); }
};
void free_chars(char* text) { g_free(text); }
void free_strv(char** list) { g_strfreev(list); }
void free_error(GError* error) { g_error_free(error); }
using GText = std::unique_ptr<char, GFreer<char, free_chars>>;
using GTextList = std::unique_ptr<char*, GFreer<char*, free_strv>>;
using GErrorPtr = std::unique_ptr<GError, GFreer<GError, free_error>>;

// The string under `key`, or `fallback` when the value is not an object, the key is missing or its
// value is not a string, e.g. a number under the key.
std::string text_or(const json& object, const char* key, std::string fallback = {}) {
  if (!object.is_object()) return fallback;
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : fallback;
}

// True only for a present JSON boolean true; a string "true" or the number 1 counts as false.
bool flag(const json& object, const char* key) {
  if (!object.is_object()) return false;
  const auto found = object.find(key);
  return found != object.end() && found->is_boolean() && found->get<bool>();
}

// "pdf" → "*.[pP][dD][fF]": GTK 3 patterns are case-sensitive.
std::string any_case_pattern(const std::string& extension) {
  // Letters become bracket pairs and everything else passes as is, e.g. "tar.gz" gives
  // "*.[tT][aA][rR].[gG][zZ]" and "mp3" gives "*.[mM][pP]3".
  std::string pattern = "*.";
  for (const unsigned char c : extension) {
    if (std::isalpha(c)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(c));
      pattern += static_cast<char>(std::toupper(c));
      pattern += ']';
    } else {
      pattern += static_cast<char>(c);
    }
  }
  return pattern;
}

// One filter per entry of options.filters; a missing or non-array list adds none, an entry without
// a name gets an empty name, and non-string extensions are skipped.
void add_filters(GtkFileChooser* chooser, const json& options) {
  if (!options.is_object() || !options.contains("filters") || !options["filters"].is_array()) return;
  for (const auto& entry : options["filters"]) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text_or(entry, "name").c_str());
    if (entry.is_object() && entry.contains("extensions") && entry["extensions"].is_array()) {
      for (const auto& extension : entry["extensions"]) {
        if (extension.is_string()) {
          gtk_file_filter_add_pattern(filter, any_case_pattern(extension.get<std::string>()).c_str());
        }
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// One native chooser waiting for the user; it frees itself once answered.
struct PendingChooser {
  // The native dialog, unreffed once its response has been handled.
  GtkFileChooserNative* chooser;
  std::function<void(GtkFileChooser*, bool accepted)> done;
};

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes back ownership of the record made in show_chooser, so it is deleted when this handler
  // returns.
  std::unique_ptr<PendingChooser> pending(static_cast<PendingChooser*>(data));
  pending->done(GTK_FILE_CHOOSER(dialog), response == GTK_RESPONSE_ACCEPT);
  // Dropped only after `done`, which still reads the selection from the dialog.
  g_object_unref(pending->chooser);
}

void show_chooser(GtkFileChooserNative* chooser,
                  std::function<void(GtkFileChooser*, bool accepted)> done) {
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  // On the heap because it must outlive this call; the response handler frees it.
  auto* pending = new PendingChooser{chooser, std::move(done)};
  g_signal_connect(chooser, "response", G_CALLBACK(on_chooser_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

std::string chooser_path(GtkFileChooser* chooser) {
  GText path(gtk_file_chooser_get_filename(chooser));
  // An empty text when nothing is selected or the choice has no local path.
  return path ? path.get() : "";
}

// One message or question waiting for the user.
struct PendingMessage {
  std::function<void(bool yes)> done;
};

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PendingMessage> pending(static_cast<PendingMessage*>(data));
  // The dialog is destroyed before the answer runs; `done` only needs the yes/no flag.
  gtk_widget_destroy(GTK_WIDGET(dialog));
  pending->done(response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK);
}

GtkMessageType message_type(const std::string& kind) {
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

// The running program's path, read before any update replaces it.
std::filesystem::path running_executable() {
  // On Linux this link names the running executable; a failed read gives an empty path, which
  // update_settings turns into no install root, so installs are then refused.
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : path;
}

UpdateSettings updater_settings(const AppConfig& config) {
  // Only the first configured endpoint is used; with none the endpoint is empty.
  return update_settings(config.updater.endpoints.empty() ? "" : config.updater.endpoints.front(),
                         config.updater.pubkey, config.version, running_executable());
}

Result<void> launch_uri(const std::string& uri) {
  GError* raw = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw)) return {};
  GErrorPtr error(raw);
  return fail(error ? error->message : "cannot open " + uri);
}

// Opens the file a path text of the page names with the system's default program.
Result<void> open_path(const std::string& text) {
  // The text is checked before conversion, so only an existing absolute PDF path reaches the
  // launcher.
  const std::string path = TRY(openable_path(text));
  GText uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  return uri ? launch_uri(uri.get()) : fail("cannot open " + text);
}

}  // namespace

Result<std::string> openable_path(const std::string& text) {
  // Checked on the raw text first, so a relative text is refused before it is looked up.
  if (!g_path_is_absolute(text.c_str())) return fail("only absolute paths can be opened: " + text);
  const auto path = path_of_text(text);
  // A folder, a missing file and a text that maps to no path all give the same error.
  if (!path || !is_regular_file(*path)) return fail("no such file: " + text);
  // Only the extension is checked, not the file's contents.
  if (!has_pdf_extension(*path)) return fail("only PDF files can be opened: " + text);
  return *path;
}

std::vector<std::string> paths_from_uri_list(std::string_view uri_list) {
  std::vector<std::string> paths;
  // Copied so GLib gets a NUL-terminated string.
  GTextList uris(g_uri_list_extract_uris(std::string(uri_list).c_str()));
  for (char** uri = uris.get(); uri && *uri; ++uri) {
    GText path(g_filename_from_uri(*uri, nullptr, nullptr));
    // Non-file URIs fail to convert and are dropped, as are relative results.
    if (path && g_path_is_absolute(path.get())) paths.push_back(path_text(path.get()));
  }
  return paths;
}

std::string chosen_answer(const std::vector<std::string>& paths, bool multiple) {
  json texts = json::array();
  for (const std::string& path : paths) texts.push_back(path_text(path));
  // Several paths give a JSON array of strings; with `multiple` false only the first path is sent,
  // as one JSON string.
  return (multiple ? texts : texts.at(0)).dump();
}

Result<std::string> bytes_from_json(const json& data) {
  if (!data.is_array()) return fail("file data must be a list of bytes");
  std::string bytes;
  bytes.reserve(data.size());
  for (const auto& value : data) {
    // Each element must be an integer from 0 to 255, e.g. [37, 80] gives two bytes while 256, -1
    // or 1.5 fail the whole list; an empty list gives an empty string.
    if (!value.is_number_integer() || value.get<std::int64_t>() < 0 || value.get<std::int64_t>() > 255) {
      return fail("file data must be a list of bytes");
    }
    bytes.push_back(static_cast<char>(value.get<std::int64_t>()));
  }
  return bytes;
}

// `config` and `app` are kept by reference and must outlive the services; the updater's settings
// are derived from the config here.
Services::Services(GtkWindow* window, const AppConfig& config,
                   std::optional<nlohmann::json> canned_dialogs, Quit quit, AppHandle& app)
    : window_(window), config_(config), canned_dialogs_(std::move(canned_dialogs)),
      quit_(std::move(quit)), app_(app), updater_(updater_settings(config)) {}

// Answers from canned_dialogs_ when it holds the kind, sending the stored JSON back as its text.
bool Services::canned(const char* kind, const Responder& respond) {
  if (!canned_dialogs_ || !canned_dialogs_->is_object() || !canned_dialogs_->contains(kind)) {
    return false;
  }
  const auto& answer = (*canned_dialogs_)[kind];
  // A string answer for "save" is registered as writable under that same text, so write_file
  // accepts it as a path.
  if (std::string_view(kind) == "save" && answer.is_string()) {
    writable_paths_.insert_or_assign(answer.get<std::string>(), answer.get<std::string>());
  }
  respond(answer.dump());
  return true;
}

void Services::call(const std::string& command, const json& args, Responder respond) {
  // The grant check comes before any argument is read, so a denied command has no effect.
  if (!command_granted(config_.window.label, command)) {
    spdlog::warn("拒绝未授权的调用: {}", command);
    respond(fail(command + " not allowed on window \"" + config_.window.label + "\""));
    return;
  }
  // Missing options become an empty object, so the dialogs fall back to their defaults.
  const auto options = args.is_object() && args.contains("options") ? args["options"] : json::object();
  if (command == "plugin:dialog|open") return open_dialog(options, std::move(respond));
  if (command == "plugin:dialog|save") return save_dialog(options, std::move(respond));
  if (command == "plugin:dialog|message") return message_dialog("message", args, std::move(respond));
  if (command == "plugin:dialog|ask") return message_dialog("ask", args, std::move(respond));
  if (command == "plugin:dialog|confirm") return message_dialog("confirm", args, std::move(respond));
  if (command == "plugin:fs|write_file") {
    const auto written = write_file(args);
    return respond(written);
  }
  if (command == "plugin:opener|open_path") {
    const auto opened = open_path(text_or(args, "path"));
    // A successful open answers JSON null; a failure's text is passed on.
    return respond(opened ? Result<std::string>("null") : Result<std::string>(fail(opened.error())));
  }
  if (command == "plugin:opener|open_url") {
    const auto url = text_or(args, "url");
    // opener_url_allowed decides first; a refused URL is never launched.
    if (!opener_url_allowed(url)) return respond(fail("not allowed to open url " + url));
    const auto launched = launch_uri(url);
    return respond(launched ? Result<std::string>("null") : Result<std::string>(fail(launched.error())));
  }
  if (command == "plugin:os|platform") return respond(std::string("\"linux\""));
  if (command == "plugin:app|version") return respond(json(config_.version).dump());
  if (command == "plugin:process|exit" || command == "plugin:process|restart") {
    const bool restart = command == "plugin:process|restart";
    const int code = args.is_object() && args.contains("code") && args["code"].is_number_integer()
                         ? args["code"].get<int>()
                         : 0;
    // Answers before quitting, so the page gets its reply while the loop still runs.
    respond(std::string("null"));
    quit_(code, restart);
    return;
  }
  if (command == "plugin:updater|check") return updater_.check(std::move(respond));
  if (command == "plugin:updater|download_and_install") {
    // Progress events reach the page through the app handle as they arrive.
    return updater_.download_and_install(
        [this](const nlohmann::ordered_json& event) { app_.emit(UPDATE_PROGRESS_EVENT, event); },
        std::move(respond));
  }
  respond(fail(command + " is not available on this platform"));
}

void Services::open_dialog(const json& options, Responder respond) {
  if (canned("open", respond)) return;
  const bool folder = flag(options, "directory");
  const bool multiple = flag(options, "multiple");
  auto* chooser = gtk_file_chooser_native_new(
      text_or(options, "title", folder ? "选择文件夹" : "选择文件").c_str(), window_,
      folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
      nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
  add_filters(GTK_FILE_CHOOSER(chooser), options);
  show_chooser(chooser, [multiple, respond = std::move(respond)](GtkFileChooser* dialog,
                                                                   bool accepted) {
    // A cancelled or closed chooser answers JSON null.
    if (!accepted) return respond(std::string("null"));
    if (!multiple) return respond(chosen_answer({chooser_path(dialog)}, false));
    std::vector<std::string> paths;
    // A newly allocated list of strings, freed right after they are copied into `paths`.
    GSList* files = gtk_file_chooser_get_filenames(dialog);
    for (GSList* item = files; item; item = item->next) paths.emplace_back(static_cast<char*>(item->data));
    g_slist_free_full(files, g_free);
    respond(chosen_answer(paths, true));
  });
}

void Services::save_dialog(const json& options, Responder respond) {
  if (canned("save", respond)) return;
  auto* chooser = gtk_file_chooser_native_new(text_or(options, "title", "保存").c_str(), window_,
                                              GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  auto* file_chooser = GTK_FILE_CHOOSER(chooser);
  // GTK asks the user before an existing file is chosen for replacement.
  gtk_file_chooser_set_do_overwrite_confirmation(file_chooser, TRUE);
  const auto default_path = text_or(options, "defaultPath");
  // An absolute default points the chooser at that file and fills the name box with its base name,
  // e.g. "/tmp/out.pdf" gives "out.pdf"; a relative one only fills the name box.
  if (g_path_is_absolute(default_path.c_str())) {
    gtk_file_chooser_set_filename(file_chooser, default_path.c_str());
    GText name(g_path_get_basename(default_path.c_str()));
    gtk_file_chooser_set_current_name(file_chooser, name.get());
  } else if (!default_path.empty()) {
    gtk_file_chooser_set_current_name(file_chooser, default_path.c_str());
  }
  add_filters(file_chooser, options);
  show_chooser(chooser, [this, respond = std::move(respond)](GtkFileChooser* dialog, bool accepted) {
    const auto path = accepted ? chooser_path(dialog) : std::string();
    // Cancelled, or no local path chosen: JSON null, and nothing becomes writable.
    if (path.empty()) return respond(std::string("null"));
    // Recorded under the text the page receives, mapped to the real path, so a later write_file
    // call with that text finds it.
    writable_paths_.insert_or_assign(path_text(path), path);
    respond(chosen_answer({path}, false));
  });
}

void Services::message_dialog(const std::string& kind, const json& args, Responder respond) {
  if (canned(kind.c_str(), respond)) return;
  // Both "ask" and "confirm" are questions; they differ only in their default button labels.
  const bool question = kind != "message";
  // The message goes through "%s", so its text is never read as a format string.
  auto* dialog = gtk_message_dialog_new(
      window_, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      message_type(text_or(args, "kind")), GTK_BUTTONS_NONE, "%s", text_or(args, "message").c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), text_or(args, "title", config_.product_name).c_str());
  // Buttons are added by hand so the page can relabel them; cancel maps to NO and ok to YES.
  if (question) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), text_or(args, "cancelLabel", kind == "ask" ? "否" : "取消").c_str(),
                          GTK_RESPONSE_NO);
    gtk_dialog_add_button(GTK_DIALOG(dialog), text_or(args, "okLabel", kind == "ask" ? "是" : "确定").c_str(),
                          GTK_RESPONSE_YES);
  } else {
    gtk_dialog_add_button(GTK_DIALOG(dialog), text_or(args, "okLabel", "确定").c_str(), GTK_RESPONSE_OK);
  }
  // Questions answer true only for the YES button, and closing the dialog any other way answers
  // false; plain messages always answer null.
  auto* pending = new PendingMessage{[question, respond = std::move(respond)](bool yes) {
    respond(question ? std::string(yes ? "true" : "false") : std::string("null"));
  }};
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), pending);
  gtk_widget_show_all(dialog);
}

Result<std::string> Services::write_file(const json& args) {
  const auto text = text_or(args, "path");
  // Only exact texts that a save dialog returned are writable; any other path is refused.
  const auto chosen = writable_paths_.find(text);
  if (chosen == writable_paths_.end()) {
    return fail("forbidden path: " + text + " (only a path chosen in a save dialog can be written)");
  }
  // The real path, which may differ from the text the page was given.
  const std::string& path = chosen->second;
  // Missing data becomes JSON null, which fails the byte check.
  const auto bytes = TRY(bytes_from_json(args.is_object() && args.contains("data") ? args["data"] : json()));
  GError* raw = nullptr;
  // GLib writes the whole contents in one call, replacing any existing file.
  if (!g_file_set_contents(path.c_str(), bytes.data(), static_cast<gssize>(bytes.size()), &raw)) {
    GErrorPtr error(raw);
    return fail(error ? error->message : "cannot write " + text);
  }
  return std::string("null");
}

}  // namespace tallyvane

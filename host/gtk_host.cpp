/*
 * Runs the program's single WebKitGTK window and connects it to the host services. GtkHost first
 * builds a web context whose "app" URI scheme serves the embedded files. run_event_loop then
 * creates the view and window, injects the bridge script, and stays in gtk_main until the window
 * is destroyed or quit is called. Page calls are checked against the page's origin and sent either
 * to Services (plugin commands) or to the dispatcher. Their answers and emitted events are posted
 * to the main queue, so the page gets them in order. Drag-and-drop gestures and automation drops
 * become page events.
 */
#include "gtk_host.h"

#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <spdlog/spdlog.h>
#include <webkit2/webkit2.h>

#include "app_config.h"
#include "bridge.h"
#include "main_queue.h"
#include "services.h"

namespace tallyvane {
namespace {

using nlohmann::json;

// Deleter that frees strings from GLib and WebKit with g_free.
struct GFree {
  void operator()(void* pointer) const { g_free(pointer); }
};
using GText = std::unique_ptr<char, GFree>;

// A reply the page waits for: answered once, on the main thread, which also
// drops the references it holds.
class PendingReply {
 public:
  // Takes its own references to the reply and its JS context, so the call can still be answered
  // after the signal handler has returned.
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() { release(); }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(const Result<std::string>& result) {
    // A second answer is ignored, because release() set reply_ to null.
    if (!reply_) return;
    // The reply is a single JS string holding the JSON text, which the bridge script then parses.
    JSCValue* value = jsc_value_new_string(context_, bridge_reply(result).c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
    release();
  }

 private:
  void release() {
    if (reply_) webkit_script_message_reply_unref(reply_);
    if (context_) g_object_unref(context_);
    reply_ = nullptr;
    context_ = nullptr;
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// A drag over the view: the paths are asked for once per drag.
struct DragState {
  // Filled in once the uri-list arrives during a hover. requested makes sure the data is asked for
  // only once per drag, not on every motion event.
  std::optional<std::vector<std::string>> paths;
  bool requested = false;
  // True from drag-drop until its data arrives. While it is set, on_drag_leave does not clear the
  // state.
  bool dropping = false;
  // The last pointer position. It is reused for the events sent when the data arrives.
  int x = 0;
  int y = 0;
};

class GtkHost : public Host {
 public:
  // The policy is computed once from the assets and attached to every scheme response. The context
  // and its scheme handler are created here; the window waits for run_event_loop.
  GtkHost(HostOptions options, AssetTable assets, std::filesystem::path resources)
      : options_(options), assets_(assets), policy_(content_security_policy(assets)),
        resources_(std::move(resources)), config_(host_config(options)) {
    create_context();
  }

  ~GtkHost() override { close(); }

  void emit(const std::string& event, const nlohmann::ordered_json& payload) override {
    // The payload is serialised on the calling thread. Only the script evaluation is posted to the
    // main queue.
    auto script = event_script(event, payload.dump(-1, ' ', false, json::error_handler_t::replace));
    queue_.post([this, script = std::move(script)] {
      // view_ is weak, so an event posted after the view is gone is dropped.
      if (view_) {
        webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
      }
    });
  }

  Result<std::filesystem::path> resource_dir() const override { return resources_; }

  void present(const std::string& startup_id) override {
    queue_.post([this, startup_id] {
      if (!window_) return;
      // The id carries the time of the user's action, which lets the window
      // take the focus from the one the user was in.
      if (!startup_id.empty()) gtk_window_set_startup_id(GTK_WINDOW(window_), startup_id.c_str());
      gtk_window_present(GTK_WINDOW(window_));
    });
  }

  std::optional<std::filesystem::path> web_storage_file() const override {
    // WebKitGTK keeps the local storage of each origin in a database named
    // after it: app://localhost is "app_localhost_0".
    return web_data_dir() / "localstorage" / "app_localhost_0.localstorage";
  }

  // The dispatcher is stored before the page loads, because the page's calls go through it. After
  // gtk_main returns, the signal sources are removed, so they cannot fire into a host that has
  // finished. Then close() ends whatever is left.
  Result<Exit> run_event_loop(const CommandHandler& dispatch) override {
    dispatch_ = dispatch;
    create_window();
    webkit_web_view_load_uri(view_, config_.window.url.c_str());
    gtk_widget_show_all(window_);
    spdlog::debug("窗口已创建，开始加载页面 {}", config_.window.url);
    // on_end_signal returns G_SOURCE_CONTINUE, so each source stays installed until it is removed
    // below.
    const guint terminate = g_unix_signal_add(SIGTERM, &GtkHost::on_end_signal, this);
    const guint interrupt = g_unix_signal_add(SIGINT, &GtkHost::on_end_signal, this);
    gtk_main();
    g_source_remove(terminate);
    g_source_remove(interrupt);
    close();
    // Holds what quit() recorded. If the window was only closed, exit_ still has its initial
    // value.
    return exit_;
  }

 private:
  std::filesystem::path web_data_dir() const {
    // For example, with the identifier "x" and the data directory "/home/u/.local/share", this
    // gives "/home/u/.local/share/x/webview".
    return std::filesystem::path(g_get_user_data_dir()) / config_.identifier / "webview";
  }

  void create_context() {
    // The cache goes under the user cache directory, with the same "<identifier>/webview" layout
    // as the data directory.
    const GText cache(g_build_filename(g_get_user_cache_dir(), config_.identifier.c_str(), "webview", nullptr));
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", web_data_dir().c_str(), "base-cache-directory", cache.get(), nullptr);
    // The context keeps the manager, so the local reference is dropped right after.
    context_ = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    // One page from memory, no browsing: no page or resource caches.
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    // Every app: URL is answered by on_app_request, with this host as user data. There is no
    // destroy notify, so the host must live longer than the context, which close() releases.
    webkit_web_context_register_uri_scheme(context_, "app", &GtkHost::on_app_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, "app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");

    if (options_.automation) {
      webkit_web_context_set_automation_allowed(context_, TRUE);
      g_signal_connect(context_, "automation-started", G_CALLBACK(&GtkHost::on_automation_started), this);
    }
  }

  void create_window() {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Injected at document start into the top frame only, so __TALLYVANE_HOST__ exists before the
    // page's own scripts run, and subframes get no bridge.
    WebKitUserScript* script = webkit_user_script_new(
        std::string(bridge_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // The signal detail limits on_message to messages posted to the handler named by
    // BRIDGE_HANDLER.
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + BRIDGE_HANDLER).c_str(),
                     G_CALLBACK(&GtkHost::on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, BRIDGE_HANDLER, nullptr);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                         "user-content-manager", content,
                                         "is-controlled-by-automation", options_.automation ? TRUE : FALSE,
                                         nullptr));
    // The view keeps its own reference to the content manager.
    g_object_unref(content);
    // GObject sets view_ to null when the view is finalized. The null checks elsewhere depend on
    // this.
    g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkHost::on_decide_policy), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&GtkHost::on_web_process_terminated), this);
    g_signal_connect(view_, "close", G_CALLBACK(&GtkHost::on_view_close), this);
    g_signal_connect(view_, "drag-motion", G_CALLBACK(&GtkHost::on_drag_motion), this);
    g_signal_connect(view_, "drag-leave", G_CALLBACK(&GtkHost::on_drag_leave), this);
    g_signal_connect(view_, "drag-drop", G_CALLBACK(&GtkHost::on_drag_drop), this);
    g_signal_connect(view_, "drag-data-received", G_CALLBACK(&GtkHost::on_drag_data_received), this);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    gtk_window_set_title(GTK_WINDOW(window_), config_.window.title.c_str());
    gtk_window_set_role(GTK_WINDOW(window_), config_.window.label.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), config_.window.width, config_.window.height);
    const auto icon = resources_ / "tallyvane.svg";
    if (!gtk_window_set_icon_from_file(GTK_WINDOW(window_), icon.c_str(), nullptr)) {
      spdlog::debug("窗口图标不可用: {}", icon.string());
    }
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "destroy", G_CALLBACK(&GtkHost::on_window_destroy), this);

    // Services is built last, once the window exists, and receives the quit callback and this
    // host. on_window_destroy resets it.
    services_.emplace(GTK_WINDOW(window_), config_, canned_dialogs(),
                      [this](int code, bool restart) { quit(code, restart); }, *this);
  }

  // Lets WebKit end the page and write what it keeps (local storage).
  void close() {
    // Destroying the window also destroys the view inside it, and both weak pointers clear
    // themselves. A second call does nothing, because both pointers are null by then.
    if (window_) gtk_widget_destroy(window_);
    if (context_) g_object_unref(context_);
    context_ = nullptr;
  }

  std::optional<json> canned_dialogs() const {
    if (!options_.automation) return std::nullopt;
    // Read only in automation mode. A value that is not a JSON object is logged and ignored, not
    // treated as fatal.
    const char* text = std::getenv("TALLYVANE_AUTOMATION_DIALOGS");
    if (!text) return std::nullopt;
    auto answers = json::parse(text, nullptr, false);
    if (answers.is_discarded() || !answers.is_object()) {
      spdlog::warn("TALLYVANE_AUTOMATION_DIALOGS 不是 JSON 对象，已忽略");
      return std::nullopt;
    }
    return answers;
  }

  void quit(int code, bool restart) {
    // Records the exit code and restart flag for run_event_loop to return, then stops gtk_main.
    exit_ = {code, restart};
    gtk_main_quit();
  }

  // The page's call, answered through the main queue so that it follows
  // every event emitted before it.
  Responder responder(WebKitScriptMessageReply* reply, JSCContext* context) {
    // Shared so that the copyable std::function can hold it. When the last copy is destroyed, the
    // WebKit references are released, even if no answer was ever sent.
    auto pending = std::make_shared<PendingReply>(reply, context);
    return [this, pending](Result<std::string> result) {
      queue_.post([pending, result = std::move(result)] { pending->answer(result); });
    };
  }

  void handle_call(const BridgeCall& call, Responder respond) {
    spdlog::debug("页面调用 {}", call.command);
    // This drop command fakes a drop from a uri list and a position, and only in automation mode.
    // Without automation, the command falls through to the plugin branch below.
    if (call.command == "plugin:automation|drop" && options_.automation) {
      const auto uris = call.args.value("uris", std::string());
      deliver_drop(paths_from_uri_list(uris), call.args.value("x", 0), call.args.value("y", 0));
      return respond(std::string("null"));
    }
    // Every other "plugin:" command goes to Services, which answers through respond.
    if (call.command.starts_with("plugin:")) return services_->call(call.command, call.args, std::move(respond));
    if (call.command == STORE_LOAD_COMMAND) {
      const std::string url = std::string(APP_ORIGIN) + std::string(STORE_LOAD_PATH.substr(1));
      return respond(fail(call.command + " is read at " + url));
    }
    // dispatch_ returns false for a command it does not know. The page then gets the dispatcher's
    // unknown-command error.
    if (!dispatch_(call.command, call.args, respond)) {
      respond(fail(Dispatcher::unknown_command_error(call.command)));
    }
  }

  void emit_drag(const char* event, const std::vector<std::string>& paths, int x, int y) {
    // The payload has the shape {"paths": [...], "position": {"x": ..., "y": ...}}.
    emit(event, {{"paths", paths}, {"position", {{"x", x}, {"y", y}}}});
  }

  void deliver_drop(const std::vector<std::string>& paths, int x, int y) {
    // A fake drop sends drag-over first, as a real drag does before its drop.
    emit_drag("drag-over", paths, x, y);
    emit_drag("drag-drop", paths, x, y);
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, GtkHost* self) {
    // The responder is made first, so every refusal below is also answered and the page's promise
    // settles.
    auto respond = self->responder(reply, jsc_value_get_context(value));
    const char* uri = self->view_ ? webkit_web_view_get_uri(self->view_) : nullptr;
    if (!uri || !std::string_view(uri).starts_with(APP_ORIGIN)) {
      respond(fail("calls are accepted only from the application's page"));
      return TRUE;
    }
    // A message that is not a string is parsed as "" and fails as malformed.
    const GText text(jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr);
    const auto call = parse_bridge_call(text ? text.get() : "");
    if (!call) {
      respond(fail(call.error()));
      return TRUE;
    }
    self->handle_call(*call, std::move(respond));
    return TRUE;
  }

  static void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkHost*>(data);
    // The path is percent-decoded before the lookup, so "/a%20b.css" matches "/a b.css". A failed
    // decode gives null.
    const GText path(g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr));
    const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    // Only requests on the exact origin with a decodable path are served.
    const bool own = uri.starts_with(APP_ORIGIN) && path;
    if (own && path.get() == STORE_LOAD_PATH) {
      self->answer_store_load(request);
      return;
    }
    // serve_asset with an empty table always gives 404: "" becomes "/index.html", but there is no
    // entry to match it.
    const auto response = own ? serve_asset(self->assets_, path.get()) : serve_asset({}, "");
    // The stream reads the embedded bytes in place. No free function is passed, because those
    // bytes stay for the whole run.
    GInputStream* stream =
        g_memory_input_stream_new_from_data(response.body.data(), static_cast<gssize>(response.body.size()), nullptr);
    self->finish_request(request, stream, response.body.size(), response.status, response.mime_type);
    g_object_unref(stream);
  }

  // Answers `request` with the `size` bytes of `stream` and the page's headers.
  void finish_request(WebKitURISchemeRequest* request, GInputStream* stream, std::size_t size, int status,
                      std::string_view mime) const {
    WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    // Only a 404 gets an explicit reason phrase. Other statuses pass null.
    webkit_uri_scheme_response_set_status(answer, status, status == 404 ? "Not Found" : nullptr);
    const std::string mime_type(mime);
    webkit_uri_scheme_response_set_content_type(answer, mime_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", mime_type.c_str());
    // Every scheme response carries the policy, including 404s and the store load.
    soup_message_headers_append(headers, "Content-Security-Policy", policy_.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    // The response takes ownership of headers.
    webkit_uri_scheme_response_set_http_headers(answer, headers);
    webkit_uri_scheme_request_finish_with_response(request, answer);
    g_object_unref(answer);
  }

  // Runs the store's load as the page's call would run a command, and
  // answers `request` with its lines, or with status 500 and its error text.
  void answer_store_load(WebKitURISchemeRequest* request) {
    // Holds its own reference to the request, released when the last copy of the responder is
    // destroyed. The request therefore stays alive while the dispatcher works.
    std::shared_ptr<WebKitURISchemeRequest> pending(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), g_object_unref);
    Responder respond = [this, pending](Result<std::string> answer) {
      queue_.post([this, pending, answer = std::move(answer)]() mutable {
        // On success the store's text goes out with status 200; on failure the error text goes out
        // with status 500. Either way, the request is finished from the main queue.
        finish_text(pending.get(), answer ? 200 : 500, answer ? std::move(answer).value() : answer.error());
      });
    };
    const std::string command(STORE_LOAD_COMMAND);
    // Dispatched with empty args, the same command that the bridge refuses.
    if (!dispatch_(command, json::object(), respond)) respond(fail(Dispatcher::unknown_command_error(command)));
  }

  // Answers `request` with `text`, handed over without a copy.
  void finish_text(WebKitURISchemeRequest* request, int status, std::string text) const {
    // The text is moved to the heap so the GBytes can own it. Its free function deletes the
    // string, so a text of many megabytes is never copied.
    auto body = std::make_unique<std::string>(std::move(text));
    const std::size_t size = body->size();
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), size, [](gpointer owned) { delete static_cast<std::string*>(owned); }, body.get());
    // The GBytes now owns the string. release() keeps the unique_ptr from deleting it a second
    // time.
    body.release();
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    finish_request(request, stream, size, status, "text/plain; charset=utf-8");
    g_object_unref(stream);
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, GtkHost*) {
    // A response is shown only if WebKit supports its MIME type; any other response is ignored.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (webkit_response_policy_decision_is_mime_type_supported(response)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Only navigation actions, not new-window ones, to the app origin or about:blank may load in
    // the window.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && shown_in_window(uri)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    // A new-window request to an http, https, mailto or tel address goes to the system's default
    // handler. Everything else is blocked and logged.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && opener_url_allowed(uri)) {
      GError* error = nullptr;
      if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        spdlog::warn("无法打开链接 {}: {}", uri, error ? error->message : "");
        g_clear_error(&error);
      }
    } else {
      spdlog::warn("已阻止离开应用页面的导航: {}", uri);
    }
    return TRUE;
  }

  static gboolean on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, GtkHost*) {
    spdlog::error("页面进程意外结束 (原因 {})", static_cast<int>(reason));
    // Returns FALSE so other handlers and WebKit's own handling still run; the host only logs.
    return FALSE;
  }

  static void on_view_close(WebKitWebView*, GtkHost* self) {
    // Destroying the window ends the loop through on_window_destroy.
    if (self->window_) gtk_widget_destroy(self->window_);
  }

  // SIGTERM and SIGINT end the program as closing its window does.
  static gboolean on_end_signal(gpointer data) {
    auto* self = static_cast<GtkHost*>(data);
    spdlog::info("收到结束信号，关闭窗口");
    // Destroying the window ends the loop through on_window_destroy. If the window is already gone
    // but the loop is still running, the loop is stopped directly.
    if (self->window_) {
      gtk_widget_destroy(self->window_);
    } else if (gtk_main_level() > 0) {
      gtk_main_quit();
    }
    return G_SOURCE_CONTINUE;
  }

  static void on_window_destroy(GtkWidget*, GtkHost* self) {
    // Services are reset during the window's destroy signal.
    self->services_.reset();
    if (gtk_main_level() > 0) gtk_main_quit();
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, GtkHost* self) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->config_.product_name.c_str());
    int major = 0, minor = 0, micro = 0;
    // Fields that fail to parse stay 0, so "2.5" gives 2, 5, 0.
    std::sscanf(self->config_.version.c_str(), "%d.%d.%d", &major, &minor, &micro);
    webkit_application_info_set_version(info, major, minor, micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // The automation session is handed the existing view.
    g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkHost::on_create_web_view), self);
  }

  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, GtkHost* self) {
    return self->view_;
  }

  static gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                                 GtkHost* self) {
    auto& drag = self->drag_;
    drag.x = x;
    drag.y = y;
    // Once the paths are known, each motion sends drag-over again with the new position. Before
    // that, the data is asked for once, and drag-over waits for on_drag_data_received.
    if (drag.paths) {
      self->emit_drag("drag-over", *drag.paths, x, y);
    } else if (!drag.requested) {
      drag.requested = true;
      gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    }
    // The drag is always accepted as a copy, whatever the data turns out to be.
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
  }

  static void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, GtkHost* self) {
    g_signal_stop_emission_by_name(widget, "drag-leave");
    // During a drop the state must last until the data arrives. Otherwise the drag is reset and
    // the page is told the drag left.
    if (!self->drag_.dropping) {
      self->drag_ = {};
      self->emit("drag-leave", nullptr);
    }
  }

  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                               GtkHost* self) {
    self->drag_.dropping = true;
    self->drag_.x = x;
    self->drag_.y = y;
    // The data is asked for again at the drop, even if the hover already fetched it.
    // on_drag_data_received then finishes the drop.
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
  }

  static void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint,
                                    GtkSelectionData* selection, guint, guint time, GtkHost* self) {
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    const guchar* data = gtk_selection_data_get_data(selection);
    const gint length = gtk_selection_data_get_length(selection);
    // Missing or empty selection data gives no paths.
    const auto paths = data && length > 0
                           ? paths_from_uri_list(std::string(reinterpret_cast<const char*>(data), length))
                           : std::vector<std::string>();
    auto& drag = self->drag_;
    if (drag.dropping) {
      self->emit_drag("drag-drop", paths, drag.x, drag.y);
      // The drop counts as a success only if at least one path came through. The FALSE means the
      // source is not told to delete anything.
      gtk_drag_finish(context, !paths.empty(), FALSE, time);
      // The state is reset so the next drag starts fresh.
      drag = {};
    } else {
      // Cached so later motion events can send drag-over without asking for the data again.
      drag.paths = paths;
      self->emit_drag("drag-over", paths, drag.x, drag.y);
    }
  }

  HostOptions options_;
  AssetTable assets_;
  std::string policy_;
  std::filesystem::path resources_;
  // A copy taken at construction, which may carry the automation update feed. The host uses it in
  // place of app_config().
  const AppConfig config_;
  MainQueue queue_;
  WebKitWebContext* context_ = nullptr;
  WebKitWebView* view_ = nullptr;  // weak: null once the view is gone
  GtkWidget* window_ = nullptr;    // weak
  // Optional, so it can be built after the window and reset in on_window_destroy.
  std::optional<Services> services_;
  CommandHandler dispatch_;
  DragState drag_;
  Exit exit_;
};

Result<std::filesystem::path> executable_dir() {
  GError* error = nullptr;
  // Reads the /proc link to the running program file; its parent directory is returned.
  const GText target(g_file_read_link("/proc/self/exe", &error));
  if (!target) {
    std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    return fail("cannot locate the program file: " + message);
  }
  return std::filesystem::path(target.get()).parent_path();
}

// Without a GPU render node WebKit's DMA-BUF renderer paints through
// software GL: slower to start, heavier, and blank in window snapshots.
// Its plain renderer is chosen then, unless the user chose already.
void choose_renderer() {
  std::error_code error;
  // Uses the error_code form, so a missing /dev/dri ends the loop without throwing. In that case
  // the plain renderer is chosen.
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
    if (entry.path().filename().string().starts_with("renderD")) return;
  }
  // The FALSE argument keeps a value the user already set.
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
}

// Starts GTK on the display, taking GTK's own options out of argv.
Result<void> open_display(int& argc, char**& argv) {
  gtk_disable_setlocale();  // the program chose its locale already
  // gtk_init_check returns false instead of exiting when no display can be opened. The error text
  // names DISPLAY and WAYLAND_DISPLAY.
  if (!gtk_init_check(&argc, &argv)) {
    return fail("无法打开图形显示：tallyvane 需要图形桌面（DISPLAY 或 WAYLAND_DISPLAY）");
  }
  return {};
}

}  // namespace

AppConfig host_config(const HostOptions& options) {
  AppConfig config = app_config();
  if (!options.automation) return config;
  const char* feed = std::getenv("TALLYVANE_AUTOMATION_UPDATE_FEED");
  // A non-empty feed replaces all endpoints with that one address.
  if (feed && *feed) config.updater.endpoints = {feed};
  return config;
}

Result<void> show_start_message(int& argc, char**& argv, const std::string& text, const std::string& detail) {
  // Opens the display itself, so the message can be shown without a host.
  TRY(open_display(argc, argv));
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", text.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), app_config().product_name.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), "确定", GTK_RESPONSE_OK);
  // Shown first, then to the front with the focus: a bare X server (no
  // window manager) gives the focus to no new window by itself.
  gtk_widget_show_all(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
  // Blocks until the single button is pressed or the dialog is closed.
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return {};
}

std::filesystem::path resource_dir_for(const std::filesystem::path& exe_dir) {
  // Resources sit in the "share" directory next to the program's directory, so "/opt/x/bin" gives
  // "/opt/x/share/tallyvane".
  return exe_dir.parent_path() / "share" / "tallyvane";
}

Result<std::unique_ptr<Host>> make_gtk_host(int& argc, char**& argv, HostOptions options,
                                            AssetTable assets) {
  // The renderer variable is set before GTK or WebKit is started.
  choose_renderer();
  TRY(open_display(argc, argv));
  const auto exe_dir = TRY(executable_dir());
  spdlog::info("{} {} 启动", app_config().product_name, app_config().version);
  return std::unique_ptr<Host>(new GtkHost(options, assets, resource_dir_for(exe_dir)));
}

}  // namespace tallyvane

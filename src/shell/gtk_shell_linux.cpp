// The windowed desktop shell on GTK 3 and WebKitGTK 4.1. Every GTK call runs on
// the main thread: calls from other threads are handed to the main loop, and
// those that answer a value wait for it there.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libnotify/notify.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "app/window_size/window_size.h"
#include "base/json/reader.h"
#include "base/json/writer.h"
#include "base/log.h"
#include "platform/system/paths.h"
#include "shell/frontend/assets.h"
#include "shell/gtk_shell.h"

namespace app_lib::platform::gtk {

namespace {

// Takes ownership of the error: its message is copied out first and the error is then freed, so
// the caller must not touch it again. A null error, or one without a message, gives the fallback.
std::string error_text(GError* error, std::string_view fallback) {
  std::string text = error && error->message ? error->message : std::string(fallback);
  if (error) g_error_free(error);
  return text;
}

// Runs one task on the main loop.
void post_to_main(std::function<void()> task) {
  // The task moves to the heap because the loop may run it after this call has returned; the
  // destroy callback below deletes it.
  auto* owned = new std::function<void()>(std::move(task));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // Ends the source after one call; a source that continued would run the task again and
        // again.
        return G_SOURCE_REMOVE;
      },
      owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

class GtkDesktopShell;

// Whether a tray host on this desktop shows icons: a status-notifier host
// registered with the session's watcher (the tray of current desktops), or an
// X11 system tray, where the indicator falls back to an embedded icon. Only
// asks the session bus, with a short wait, and never starts a watcher.
bool tray_host_present() {
  // Without a session bus this part is skipped and the X11 test below decides alone.
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    // This call blocks its thread, so the wait ends after 500 milliseconds. An absent watcher, an
    // error and a timeout all leave a null answer, which counts as no host.
    GVariant* answer = g_dbus_connection_call_sync(
        bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties",
        "Get", g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 500, nullptr, nullptr);
    g_object_unref(bus);
    bool registered = false;
    if (answer) {
      GVariant* value = nullptr;
      // Takes the variant out of the reply's tuple. The property's real type is known only now, so
      // it is checked before the boolean is read.
      g_variant_get(answer, "(v)", &value);
      registered =
          value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
      if (value) g_variant_unref(value);
      g_variant_unref(answer);
    }
    // Only a yes ends the check; after a no from the watcher the X11 tray is still tried.
    if (registered) return true;
  }
  GdkDisplay* display = gdk_display_get_default();
  // The selection below exists only on X11 and the gdk_x11 calls need an X11 display, so a Wayland
  // session ends here with false.
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  GdkScreen* screen = gdk_display_get_default_screen(display);
  // An X11 tray announces itself by owning a selection named after its screen: screen 0 gives
  // _NET_SYSTEM_TRAY_S0. A selection without an owner means that no tray is running.
  const std::string selection = fmt::format("_NET_SYSTEM_TRAY_S{}", gdk_x11_screen_get_screen_number(screen));
  const Atom atom = gdk_x11_get_xatom_by_name_for_display(display, selection.c_str());
  return XGetSelectionOwner(gdk_x11_display_get_xdisplay(display), atom) != None;
}

// The window "main" with its web view.
class GtkAppWindow : public Window {
 public:
  // Starts without any GTK widgets; the shell's create fills in window and webview afterwards.
  // Until then the methods meet null pointers, which each of them checks for.
  GtkAppWindow(GtkDesktopShell& shell, std::string label) : shell_(shell), label_(std::move(label)) {}

  std::string label() const override { return label_; }
  std::expected<bool, std::string> is_visible() const override;
  // The three state questions read the flags that on_window_state last stored, so they need no
  // trip to the main thread, unlike is_visible and is_focused.
  std::expected<bool, std::string> is_minimized() const override {
    return state_is(GDK_WINDOW_STATE_ICONIFIED);
  }
  std::expected<bool, std::string> is_maximized() const override {
    return state_is(GDK_WINDOW_STATE_MAXIMIZED);
  }
  std::expected<bool, std::string> is_fullscreen() const override {
    return state_is(GDK_WINDOW_STATE_FULLSCREEN);
  }
  std::expected<bool, std::string> is_focused() const override;
  std::expected<double, std::string> scale_factor() const override;
  std::expected<std::optional<Monitor>, std::string> current_monitor() const override;
  std::expected<void, std::string> show() override;
  std::expected<void, std::string> hide() override;
  std::expected<void, std::string> unminimize() override;
  std::expected<void, std::string> set_focus() override;
  std::expected<void, std::string> set_size(LogicalSize size) override;
  std::expected<void, std::string> set_webview_active(bool active) override;

  GtkWidget* window = nullptr;
  GtkWidget* webview = nullptr;
  // The GdkWindowState bits of the latest window-state event. The main thread writes them and
  // other threads may read them, hence the atomic; 0 means no flag is set.
  std::atomic<int> state{0};

 private:
  // Tests one bit of the stored state. A window both iconified (2) and maximized (4) has the state
  // 6: asking for maximized gives 6 & 4 = 4, true, and asking for fullscreen (16) gives 0, false.
  std::expected<bool, std::string> state_is(int flag) const {
    if (!window) return std::unexpected(std::string("the window is gone"));
    return (state.load() & flag) != 0;
  }
  // A plain reference that does not keep the shell alive: whoever holds this window must not use
  // it after the shell is gone.
  GtkDesktopShell& shell_;
  std::string label_;
};

class GtkTray : public Tray {
 public:
  explicit GtkTray(GtkDesktopShell& shell) : shell_(shell) {}
  std::expected<void, std::string> set_picture(const TrayPicture& picture) override;
  std::expected<void, std::string> set_menu(const std::vector<TrayMenuItem>& items) override;
  // Replaces any earlier handler. The lock lets it be set on another thread than the main one,
  // where GTK's signals read it.
  void on_menu_event(std::function<void(const std::string&)> handler) override {
    std::lock_guard lock(mutex_);
    on_menu_ = std::move(handler);
  }
  void on_click(std::function<void(const TrayEvent&)> handler) override {
    std::lock_guard lock(mutex_);
    on_click_ = std::move(handler);
  }
  // Copies the handler under the lock and calls it after the lock is released, so a handler that
  // calls on_menu_event does not deadlock on the same mutex. Both the menu entries and the page
  // check's tray request come through here.
  void choose(const std::string& id) {
    std::function<void(const std::string&)> handler;
    {
      std::lock_guard lock(mutex_);
      handler = on_menu_;
    }
    if (handler) handler(id);
  }
  // Follows the same copy-then-call order as choose, for the same reason.
  void clicked(const TrayEvent& event) {
    std::function<void(const TrayEvent&)> handler;
    {
      std::lock_guard lock(mutex_);
      handler = on_click_;
    }
    if (handler) handler(event);
  }

  // Null until the first set_picture or set_menu makes it; tray_shown takes null to mean that
  // there is no icon.
  AppIndicator* indicator = nullptr;

 private:
  void make_indicator();
  GtkDesktopShell& shell_;
  std::mutex mutex_;
  std::function<void(const std::string&)> on_menu_;
  std::function<void(const TrayEvent&)> on_click_;
};

// Owns the window, the tray and the hooks, and passes GTK's signals on to the hooks. It must be
// held by a shared_ptr: deliver, pick, message_dialog, notify_now and page_check_message call
// shared_from_this to keep the shell alive while their work is pending.
class GtkDesktopShell : public DesktopShell, public std::enable_shared_from_this<GtkDesktopShell> {
 public:
  // The constructing thread is remembered as the main thread, and on_main and run_on_main compare
  // against it. The shell must therefore be made on the same thread that calls create and run.
  explicit GtkDesktopShell(ShellOptions options)
      : options_(std::move(options)), main_thread_(std::this_thread::get_id()) {}
  ~GtkDesktopShell() override = default;

  // Must succeed before the shell is used: it makes main_ and tray_, which methods such as
  // window_visible, tray_shown and run dereference without a check.
  std::expected<void, std::string> create();

  // Runs `f` on the main thread and gives its answer; fails when the loop has
  // ended.
  template <class F>
  auto on_main(F f) const -> std::expected<std::invoke_result_t<F>, std::string> {
    using R = std::invoke_result_t<F>;
    // On the main thread the call runs at once; posting it and then waiting would block the very
    // loop that has to run it.
    if (std::this_thread::get_id() == main_thread_) {
      if constexpr (std::is_void_v<R>) {
        f();
        return {};
      } else {
        return f();
      }
    }
    // Where the two threads meet. A void function has no value to keep, so a bool fills the place
    // that an optional holds for other results.
    struct Slot {
      std::mutex mutex;
      std::condition_variable done;
      bool ready = false;
      std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> value{};
    };
    // Shared, because the waiter can give up once the loop has ended while the posted task still
    // refers to the slot; a slot on the waiter's stack would be gone by then.
    auto slot = std::make_shared<Slot>();
    post_to_main([slot, f = std::move(f)]() mutable {
      // The lock is held while f runs, so the waiter cannot give up in the middle of the call, and
      // it sees ready only together with the finished value.
      std::lock_guard lock(slot->mutex);
      if constexpr (std::is_void_v<R>) {
        f();
      } else {
        slot->value = f();
      }
      slot->ready = true;
      slot->done.notify_all();
    });
    std::unique_lock lock(slot->mutex);
    // Nothing notifies the slot when the loop ends, so the wait wakes every 100 milliseconds to
    // look at closed_. Since ready is tested first, an answer that has already arrived is still
    // returned after the loop has ended.
    while (!slot->ready) {
      if (closed_.load()) return std::unexpected(std::string("the window loop has ended"));
      slot->done.wait_for(lock, std::chrono::milliseconds(100));
    }
    if constexpr (std::is_void_v<R>) {
      return {};
    } else {
      // When f returns an expected itself, the caller gets one inside the other: the outer tells
      // whether an answer came from the loop, the inner whether the work succeeded. Callers such
      // as set_picture unwrap both.
      return std::move(*slot->value);
    }
  }

  // Shell
  void emit(std::string_view event, const json::Value& payload) override;
  // An unknown label is ignored, since window gives null for it.
  void show_window(std::string_view label) override {
    if (auto w = window(label)) show_main_window(*w);
  }
  bool window_visible(std::string_view label) const override {
    if (label != options_.main_window) return false;
    // An error from the question, such as an ended loop, reads as not visible.
    auto v = main_->is_visible();
    return v && *v;
  }
  void exit(int code) override;
  void restart() override {
    // Set before exit asks the loop to end, so that restart_requested is already true when run
    // returns.
    restart_ = true;
    exit(0);
  }
  std::shared_ptr<Window> window(std::string_view label) override {
    return label == options_.main_window ? main_ : nullptr;
  }
  std::shared_ptr<Tray> tray(std::string_view id) override {
    return id == options_.tray_id ? tray_ : nullptr;
  }
  // Needs both halves, an indicator of our own and a host to draw it. The host is asked for afresh
  // on each call, so a tray that starts later is noticed.
  bool tray_shown() const override {
    auto shown = on_main([this] { return tray_->indicator != nullptr && tray_host_present(); });
    return shown && *shown;
  }
  std::optional<double> primary_scale_factor() const override;
  std::expected<void, std::string> show_toast(const Toast& toast) override;
  std::expected<void, std::string> show_plain_notification(std::string_view title,
                                                           std::string_view body) override;
  void message_dialog(const MessageDialog& dialog, std::function<void(DialogAnswer)> answered) override;
  std::optional<std::filesystem::path> pick_folder(std::string_view title) override;
  std::optional<std::filesystem::path> pick_file(std::string_view title) override;
  // Each hook is stored under hooks_mutex_, and its caller copies it under the same lock but runs
  // it outside, so a hook may set hooks itself.
  void on_page_load(std::function<void(const PageLoadEvent&)> hook) override {
    std::lock_guard lock(hooks_mutex_);
    page_load_hook_ = std::move(hook);
  }
  void on_window_event(std::function<void(Window&, WindowEvent&)> hook) override {
    std::lock_guard lock(hooks_mutex_);
    window_hook_ = std::move(hook);
  }
  void on_toast_click(std::function<void(const std::string&)> hook) override {
    std::lock_guard lock(hooks_mutex_);
    toast_hook_ = std::move(hook);
  }
  // Unlike on_main this does not wait for a posted task and reports nothing back. The task may
  // outlive the caller's frame, so its captures must own what they use.
  void run_on_main(std::function<void()> task) override {
    if (std::this_thread::get_id() == main_thread_) {
      task();
    } else {
      post_to_main(std::move(task));
    }
  }

  // DesktopShell
  void set_invoke_handler(InvokeHandler handler) override {
    std::lock_guard lock(hooks_mutex_);
    invoke_ = std::move(handler);
  }
  int run() override;
  bool restart_requested() const override { return restart_.load(); }
  std::expected<std::shared_ptr<global_shortcuts::Keyboard>, std::string> open_global_shortcuts(
      global_shortcuts::PressHandler handler) override;

  // Called from GTK's signal handlers on the main thread.
  void page_loaded(WebKitLoadEvent event);
  void window_event(WindowEvent& event);
  void deliver(const std::string& text, JSCContext* js, WebKitScriptMessageReply* reply);
  void toast_clicked(const std::string& launch);
  void page_check_message(const std::string& text);
  void serve_scheme(WebKitURISchemeRequest* request);

  const ShellOptions& options() const { return options_; }
  std::shared_ptr<GtkAppWindow> main_window() const { return main_; }
  std::shared_ptr<GtkTray> gtk_tray() const { return tray_; }

 private:
  std::expected<void, std::string> notify_now(const std::string& title, const std::string& body,
                                              std::optional<std::string> launch);
  std::expected<void, std::string> save_screenshot(const std::filesystem::path& path);
  // The native chooser of a folder or a file; blocks until it is answered.
  std::optional<std::filesystem::path> pick(std::string_view title, GtkFileChooserAction action);

  ShellOptions options_;
  std::thread::id main_thread_;
  std::shared_ptr<GtkAppWindow> main_;
  std::shared_ptr<GtkTray> tray_;
  // The global shortcuts (owned by their user) and the loop's watch on them;
  // both touched on the main thread only.
  std::weak_ptr<global_shortcuts::Keyboard> keyboard_;
  // The id of the loop's source on the keyboard's descriptor. It is 0 before the shortcuts are
  // opened and after run has ended; open_global_shortcuts refuses while it is not 0.
  guint keyboard_source_ = 0;
  // Set by run once the loop has returned, and never cleared. It releases the threads that wait in
  // on_main and pick.
  std::atomic<bool> closed_ = false;
  // Remembers an exit asked for before run has started, when there is no loop to quit yet; run
  // then skips the loop.
  std::atomic<bool> quit_asked_ = false;
  std::atomic<bool> restart_ = false;
  std::atomic<int> exit_code_ = 0;
  bool running_ = false;
  // Keeps the check script to a single run although the page can finish loading more than once,
  // for example after a reload.
  bool page_check_ran_ = false;
  // Guards the four hooks below and no other field; the flags above are atomics or belong to the
  // main thread.
  std::mutex hooks_mutex_;
  std::function<void(const PageLoadEvent&)> page_load_hook_;
  std::function<void(Window&, WindowEvent&)> window_hook_;
  std::function<void(const std::string&)> toast_hook_;
  InvokeHandler invoke_;
};

// ---- The window ----

std::expected<bool, std::string> GtkAppWindow::is_visible() const {
  // A missing window answers false here, whereas state_is reports it as an error.
  return shell_.on_main([this] { return window && gtk_widget_get_visible(window); });
}

std::expected<bool, std::string> GtkAppWindow::is_focused() const {
  // Active is the toplevel that holds the keyboard focus.
  return shell_.on_main([this] { return window && gtk_window_is_active(GTK_WINDOW(window)); });
}

std::expected<double, std::string> GtkAppWindow::scale_factor() const {
  // Without a window the factor is 1.0, which leaves sizes unscaled.
  return shell_.on_main(
      [this] { return window ? static_cast<double>(gtk_widget_get_scale_factor(window)) : 1.0; });
}

std::expected<std::optional<Monitor>, std::string> GtkAppWindow::current_monitor() const {
  return shell_.on_main([this]() -> std::optional<Monitor> {
    if (!window) return std::nullopt;
    GdkWindow* gdk = gtk_widget_get_window(window);
    GdkDisplay* display = gtk_widget_get_display(window);
    // The GDK window exists only once the widget has been realized; before that the primary
    // monitor stands in for the window's own.
    GdkMonitor* monitor =
        gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
    if (!monitor) return std::nullopt;
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    const double scale = gdk_monitor_get_scale_factor(monitor);
    // GDK gives the geometry in logical pixels, and the scale turns it into device pixels: 1920 by
    // 1080 at scale 2 becomes 3840 by 2160.
    return Monitor{{area.width * scale, area.height * scale}, scale};
  });
}

std::expected<void, std::string> GtkAppWindow::show() {
  return shell_.on_main([this] {
    if (window) gtk_widget_show(window);
  });
}

std::expected<void, std::string> GtkAppWindow::hide() {
  return shell_.on_main([this] {
    if (window) gtk_widget_hide(window);
  });
}

std::expected<void, std::string> GtkAppWindow::unminimize() {
  return shell_.on_main([this] {
    if (window) gtk_window_deiconify(GTK_WINDOW(window));
  });
}

std::expected<void, std::string> GtkAppWindow::set_focus() {
  return shell_.on_main([this] {
    // Presenting also shows a hidden window and raises it, so this does more than move the
    // keyboard focus.
    if (window) gtk_window_present(GTK_WINDOW(window));
  });
}

std::expected<void, std::string> GtkAppWindow::set_size(LogicalSize size) {
  return shell_.on_main([this, size] {
    // GTK takes whole logical pixels, so fractions are cut off: 1180.9 becomes 1180. Both sides
    // must still be above 0 after that, or GTK refuses the call.
    if (window)
      gtk_window_resize(GTK_WINDOW(window), static_cast<int>(size.width), static_cast<int>(size.height));
  });
}

std::expected<void, std::string> GtkAppWindow::set_webview_active(bool active) {
  return shell_.on_main([this, active] {
    // Only the web view inside is shown or hidden; the window around it keeps its own visibility.
    if (webview) gtk_widget_set_visible(webview, active);
  });
}

// ---- The tray ----

void GtkTray::make_indicator() {
  // Both set_picture and set_menu start here, so whichever comes first makes the indicator and
  // later calls keep it. It makes library calls and so belongs on the main thread.
  if (indicator) return;
  // With the default tray id the indicator is called corvantis-main-tray. The theme's
  // security-high icon serves until set_picture supplies one.
  indicator = app_indicator_new(fmt::format("{}-{}", "corvantis", shell_.options().tray_id).c_str(),
                                "security-high", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_title(indicator, shell_.options().product.c_str());
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
}

std::expected<void, std::string> GtkTray::set_picture(const TrayPicture& picture) {
  // The picture is captured by value, because the waiting caller can return early when the loop
  // ends while the posted task still exists.
  auto done = shell_.on_main([this, picture]() -> std::expected<void, std::string> {
    make_indicator();
    // Four bytes a pixel without padding: size 32 needs 32 * 32 * 4 = 4096 bytes. The pixbuf below
    // trusts the given size and would read past a shorter buffer, so a mismatch has to stop here.
    if (picture.rgba.size() != static_cast<std::size_t>(picture.size) * picture.size * 4) {
      return std::unexpected(std::string("the picture's size does not match its pixels"));
    }
    const auto folder = shell_.options().runtime_folder / "tray";
    std::error_code ec;
    // A failure here is not reported by itself; the save below then fails and gives the error.
    std::filesystem::create_directories(folder, ec);
    // The indicator looks icons up by name in the theme path set below, so the name goes without
    // its extension: size 32 gives corvantis-tray-32, saved as corvantis-tray-32.png.
    const std::string name = fmt::format("corvantis-tray-{}", picture.size);
    // The pixbuf borrows the pixels and gets no function to free them, so it must be released
    // before picture goes; that happens right after the save. A row takes size * 4 bytes, 128 for
    // size 32.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
        picture.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(picture.size),
        static_cast<int>(picture.size), static_cast<int>(picture.size * 4), nullptr, nullptr);
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save(pixbuf, (folder / (name + ".png")).c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) return std::unexpected(error_text(error, "the picture could not be written"));
    app_indicator_set_icon_theme_path(indicator, folder.c_str());
    app_indicator_set_icon_full(indicator, name.c_str(), shell_.options().product.c_str());
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return *done;
}

std::expected<void, std::string> GtkTray::set_menu(const std::vector<TrayMenuItem>& items) {
  auto done = shell_.on_main([this, items]() -> std::expected<void, std::string> {
    make_indicator();
    // Each call builds a whole new menu that takes the place of the previous one on the indicator;
    // entries are not changed in place.
    GtkWidget* menu = gtk_menu_new();
    for (const auto& item : items) {
      GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
      gtk_widget_set_sensitive(entry, item.enabled);
      // The entry owns a copy of its id, freed together with the entry, because items is long gone
      // when the user makes a choice.
      auto* id = new std::string(item.id);
      g_object_set_data_full(G_OBJECT(entry), "corvantis-id", id,
                             [](gpointer data) { delete static_cast<std::string*>(data); });
      // The handler gets a plain pointer to this tray, so the tray has to outlive the menu's
      // entries.
      g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* source, gpointer self) {
                         auto* id =
                             static_cast<std::string*>(g_object_get_data(G_OBJECT(source), "corvantis-id"));
                         if (id) static_cast<GtkTray*>(self)->choose(*id);
                       }),
                       this);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
      gtk_widget_show(entry);
    }
    // Indicator trays report no clicks; their activate action (a primary or
    // secondary click on the icon, as the desktop maps it) goes to this hidden
    // item and counts as a left click.
    GtkWidget* activate = gtk_menu_item_new_with_label(shell_.options().product.c_str());
    g_signal_connect(
        activate, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer self) {
          static_cast<GtkTray*>(self)->clicked({TrayEvent::Kind::Click, MouseButton::Left, ButtonState::Up});
        }),
        this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), activate);
    // The activate target must belong to the indicator's menu, so the menu is set first and the
    // target after it.
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    app_indicator_set_secondary_activate_target(indicator, activate);
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return *done;
}

// ---- Signal handlers ----

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  // The close request travels through window_event to the hook, which may set prevent_close in
  // this same event.
  WindowEvent event;
  event.kind = WindowEventKind::CloseRequested;
  static_cast<GtkDesktopShell*>(self)->window_event(event);
  // TRUE stops GTK's own handling, which would destroy the window; FALSE lets it go ahead.
  return event.prevent_close ? TRUE : FALSE;
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure* configure, gpointer self) {
  // Configure events come for moves as well as for resizes, and the remembered size filters out
  // those that leave it unchanged. Starting at -1, -1 makes the first event count as a change.
  static std::pair<int, int> last{-1, -1};
  if (last != std::pair{configure->width, configure->height}) {
    last = {configure->width, configure->height};
    const double scale = gtk_widget_get_scale_factor(widget);
    WindowEvent event;
    event.kind = WindowEventKind::Resized;
    // The event carries logical pixels and the hook receives device pixels: 1180 by 760 at scale 2
    // is reported as 2360 by 1520.
    event.size = {configure->width * scale, configure->height * scale};
    static_cast<GtkDesktopShell*>(self)->window_event(event);
  }
  // FALSE lets GTK's own handler run as well, which it needs to lay out the window's content.
  return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer self) {
  WindowEvent event;
  event.kind = WindowEventKind::Focused;
  static_cast<GtkDesktopShell*>(self)->window_event(event);
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* state, gpointer self) {
  // Stores the complete new state and not the mask of what changed, so a single event brings all
  // flags up to date for state_is.
  static_cast<GtkDesktopShell*>(self)->main_window()->state.store(static_cast<int>(state->new_window_state));
  return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  static_cast<GtkDesktopShell*>(self)->page_loaded(event);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer self) {
  // A request for a new window, such as a link with the target _blank, is refused. Ignoring it and
  // returning TRUE tells WebKit that the decision has been made.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Decisions about responses stay with WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string own = static_cast<GtkDesktopShell*>(self)->options().page_scheme + "://";
  // The web view shows the app's own pages only.
  if (!uri || !std::string_view(uri).starts_with(own)) {
    log::logger("app_lib")->warn("The page tried to leave the app for {}", uri ? uri : "(nothing)");
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer self) {
  // Only a string is taken. Any other value becomes an empty message, which deliver rejects as a
  // call it cannot read, so the page still gets a reply.
  char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  std::string message = text ? text : "";
  g_free(text);
  static_cast<GtkDesktopShell*>(self)->deliver(message, jsc_value_get_context(value), reply);
  // TRUE tells WebKit that the reply is taken care of; it may come after this handler has
  // returned.
  return TRUE;
}

void on_page_check(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  // Unlike the call channel this one has no reply, and it turns a value of any type into text.
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  std::string message = text ? text : "";
  g_free(text);
  static_cast<GtkDesktopShell*>(self)->page_check_message(message);
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
  log::logger("app_lib")->error("The page {} did not load: {}", uri ? uri : "", error ? error->message : "");
  // FALSE leaves the failure to WebKit, which shows its stock error page.
  return FALSE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  log::logger("app_lib")->error("The page's process ended ({}); loading it again", static_cast<int>(reason));
  // The view outlives its web process, and the reload starts a new one; page_loaded then reports
  // the load like any other.
  webkit_web_view_reload(view);
}

// A message dialog waiting for its answer.
struct PendingDialog {
  // A copy, because on_dialog_response needs the button labels after message_dialog has returned.
  MessageDialog dialog;
  std::function<void(DialogAnswer)> answered;
};

void on_dialog_response(GtkDialog* d, gint response, gpointer data) {
  auto* pending = static_cast<PendingDialog*>(data);
  // Any other response, such as closing the dialog, leaves the answer at its default kind; the two
  // buttons are told apart by their label.
  DialogAnswer answer;
  if (response == GTK_RESPONSE_OK) {
    answer.kind = DialogAnswer::Kind::Custom;
    answer.text = pending->dialog.ok_label;
  } else if (response == GTK_RESPONSE_CANCEL) {
    answer.kind = DialogAnswer::Kind::Custom;
    answer.text = pending->dialog.cancel_label;
  }
  // Taken out before the dialog is destroyed, because destroying it drops the signal connection
  // and can free pending with it. Calling it last also means that the dialog is gone by the time
  // the callback runs.
  auto answered = std::exchange(pending->answered, nullptr);
  gtk_widget_destroy(GTK_WIDGET(d));
  if (answered) answered(answer);
}

void free_pending_dialog(gpointer data, GClosure*) {
  // GTK calls this when the signal connection goes, normally with the dialog, so the data is freed
  // even when no response came.
  delete static_cast<PendingDialog*>(data);
}

using FolderPromise = std::shared_ptr<std::promise<std::optional<std::filesystem::path>>>;

void on_folder_response(GtkNativeDialog* d, gint response, gpointer data) {
  // Serves the folder and the file chooser alike. The promise is set for a cancelled choice too,
  // with an empty value, because pick is waiting on it.
  auto* promise = static_cast<FolderPromise*>(data);
  std::optional<std::filesystem::path> folder;
  if (response == GTK_RESPONSE_ACCEPT) {
    // The name is ours to free once it has been copied. A choice without a local path gives null
    // and counts as no choice.
    if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
      folder = std::filesystem::path(name);
      g_free(name);
    }
  }
  (*promise)->set_value(folder);
  // Drops the reference that pick received when it created the chooser; a native dialog is not
  // released by being answered.
  g_object_unref(d);
}

void free_folder_promise(gpointer data, GClosure*) {
  // Frees only this handler's share of the promise; pick holds its own.
  delete static_cast<FolderPromise*>(data);
}

// ---- The shell ----

std::expected<void, std::string> GtkDesktopShell::create() {
  // Must come before any other GTK call here. Without a display gtk_init would end the program,
  // while this form returns false and lets make_shell report the error.
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("no display could be opened"));
  notify_init(options_.product.c_str());

  // Both objects exist before any signal is connected below, since the handlers reach them through
  // the shell.
  main_ = std::make_shared<GtkAppWindow>(*this, options_.main_window);
  tray_ = std::make_shared<GtkTray>(*this);

  WebKitWebContext* context = nullptr;
  // With a folder, the web view's files go into its data and cache subfolders; an empty path
  // leaves the places to WebKit's defaults.
  if (!options_.webview_folder.empty()) {
    const auto data = (options_.webview_folder / "data").string();
    const auto cache = (options_.webview_folder / "cache").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    context = webkit_web_context_new_with_website_data_manager(manager);
    // The context holds its own reference to the manager, so this one can go.
    g_object_unref(manager);
  } else {
    context = webkit_web_context_new();
  }
  // Registered before the first load, because the start page itself comes through serve_scheme.
  webkit_web_context_register_uri_scheme(
      context, options_.page_scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer self) {
        static_cast<GtkDesktopShell*>(self)->serve_scheme(request);
      },
      this, nullptr);
  // Pages of a scheme of one's own load only when it counts as secure and
  // may share resources; otherwise the network loader takes them.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, options_.page_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, options_.page_scheme.c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The page posts its calls to window.webkit.messageHandlers.corvantis. This name and the detail
  // after the colons in the signal below must match, or on_script_message is never called.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "corvantis", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::corvantis", G_CALLBACK(on_script_message),
                   this);
  // The check channel exists only when the variable is set; otherwise nothing leads from the page
  // to page_check_message.
  if (env("CORVANTIS_PAGE_CHECK")) {
    webkit_user_content_manager_register_script_message_handler(content, "corvantisCheck");
    g_signal_connect(content, "script-message-received::corvantisCheck", G_CALLBACK(on_page_check), this);
  }

  // The context and the content manager can be given only while the view is constructed, so they
  // are passed here and could not be set on it later.
  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  // The context and the content manager live as long as the shell.
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The variable's presence alone turns the developer tools on; its value is not looked at, so 0
  // enables them too.
  webkit_settings_set_enable_developer_extras(settings, env("CORVANTIS_DEVTOOLS").has_value());
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), options_.title.c_str());
  // The configured size, fitted to the work area of the screen it opens on.
  LogicalSize screen;
  if (GdkDisplay* display = gdk_display_get_default()) {
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // A display may name no primary monitor, as is usual on Wayland, so the first one stands in.
    // With no monitor at all, screen keeps its default value.
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (monitor) {
      GdkRectangle area{};
      // The work area leaves out the space taken by panels and docks, so the window is fitted to
      // what is really free.
      gdk_monitor_get_workarea(monitor, &area);
      screen = {static_cast<double>(area.width), static_cast<double>(area.height)};
    }
  }
  const LogicalSize size = window_size::fit_to_screen(options_.size, screen).size;
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(size.width), static_cast<int>(size.height));
  gtk_container_add(GTK_CONTAINER(window), view);
  // Shows the view inside its window but not the window itself, which stays hidden here while the
  // page already loads.
  gtk_widget_show(view);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), this);
  // Set before the load starts, because page_loaded reads main_->webview.
  main_->window = window;
  main_->webview = view;

  const std::string start = fmt::format("{}://app/{}", options_.page_scheme, options_.entry);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), start.c_str());
  return {};
}

void GtkDesktopShell::serve_scheme(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto asset = frontend::find_asset(path ? path : "");
  if (!asset) {
    // A missing asset still has to finish its request, or the load would wait for ever. WebKit
    // does not take the error over, so it is freed here.
    GError* error =
        g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s is not a page of the app", path ? path : "");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The stream reads the asset's bytes in place and does not copy or free them, so they must stay
  // valid until WebKit has read them, which can be after this method returns.
  GInputStream* stream = g_memory_input_stream_new_from_data(
      asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
  // The response's own type has to be bare: text/html; charset=utf-8 becomes text/html, while a
  // type without a semicolon is kept whole. The full text goes into the header below.
  const std::string mime(asset->mime_type.substr(0, asset->mime_type.find(';')));
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", std::string(asset->mime_type).c_str());
  if (!options_.content_security_policy.empty()) {
    soup_message_headers_append(headers, "Content-Security-Policy", options_.content_security_policy.c_str());
  }
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // The response takes ownership of the headers, so unlike the response and the stream they are
  // not released here.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void GtkDesktopShell::deliver(const std::string& text, JSCContext* js, WebKitScriptMessageReply* reply) {
  // The answer is a value of the message's own script context. (A context
  // made apart from the web view keeps the web view from loading at all.)
  webkit_script_message_reply_ref(reply);
  g_object_ref(js);
  auto self = shared_from_this();
  // Answers on the main thread, once.
  ipc::Resolver resolver([self, js, reply](ipc::Answer answer) {
    // The page receives JSON text of an object with one member: ok with the result, or error with
    // what went wrong.
    json::Value wrapped = json::Value::object();
    if (answer) {
      wrapped["ok"] = std::move(*answer);
    } else {
      wrapped["error"] = answer.error();
    }
    std::string out = json::to_text(wrapped);
    // A resolver may be called on any thread, but the script objects belong to the main one, so
    // only plain text crosses over.
    self->run_on_main([js, reply, out = std::move(out)] {
      JSCValue* value = jsc_value_new_string(js, out.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      g_object_unref(js);
      webkit_script_message_reply_unref(reply);
    });
  });

  auto parsed = json::parse(text);
  // The order matters: each test relies on the one before it, so the command is looked up only in
  // a text that parsed to an object.
  if (!parsed || !parsed->is_object() || !parsed->contains("command") || !(*parsed)["command"].is_string()) {
    resolver.reject("The page sent a call the app cannot read.");
    return;
  }
  std::string command = (*parsed)["command"].get<std::string>();
  // Missing arguments become an empty object; given ones are handed on whatever their type.
  json::Value args = parsed->contains("args") ? (*parsed)["args"] : json::Value::object();
  InvokeHandler handler;
  {
    std::lock_guard lock(hooks_mutex_);
    handler = invoke_;
  }
  // A call that comes before set_invoke_handler is answered with an error and not left waiting.
  if (!handler) {
    resolver.reject("The app is not ready.");
    return;
  }
  // The handler need not answer before it returns; it can keep the resolver and use it later.
  handler(std::move(command), std::move(args), options_.main_window, resolver);
}

void GtkDesktopShell::emit(std::string_view event, const json::Value& payload) {
  // The payload is encoded twice, first to JSON text and then as a JSON string, so the script
  // carries it as a string literal that the page has to parse: the number 5 arrives as "5". The
  // test before the call makes the event do nothing on a page that has not defined the function.
  const std::string script = fmt::format("window.__corvantisEvent && window.__corvantisEvent({}, {});",
                                         json::to_text(json::Value(std::string(event))),
                                         json::to_text(json::Value(json::to_text(payload))));
  auto view = main_;
  run_on_main([view, script] {
    if (view && view->webview) {
      webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view->webview), script.c_str(), -1, nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    }
  });
}

void GtkDesktopShell::page_loaded(WebKitLoadEvent event) {
  // WebKit also reports redirects and commits; those are not passed on.
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
  PageLoadEvent e;
  e.kind = event == WEBKIT_LOAD_FINISHED ? PageLoadEvent::Kind::Finished : PageLoadEvent::Kind::Started;
  e.window = options_.main_window;
  const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(main_->webview));
  e.url = uri ? uri : "";
  std::function<void(const PageLoadEvent&)> hook;
  {
    std::lock_guard lock(hooks_mutex_);
    hook = page_load_hook_;
  }
  if (hook) hook(e);

  // A developer's or an end-to-end test's check script runs once in the page.
  if (e.kind == PageLoadEvent::Kind::Finished && !page_check_ran_) {
    if (auto script_path = env("CORVANTIS_PAGE_CHECK")) {
      // An unreadable file gives an empty script, and the single run counts as used all the same.
      page_check_ran_ = true;
      std::ifstream in(*script_path);
      std::stringstream script;
      script << in.rdbuf();
      webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(main_->webview), script.str().c_str(), -1, nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    }
  }
}

void GtkDesktopShell::page_check_message(const std::string& text) {
  auto out_path = env("CORVANTIS_PAGE_CHECK_OUT");
  // Opens the file for appending on each call, so earlier lines stay and each new line is written
  // out before the next step. Without an output path nothing is recorded.
  auto record = [&](const std::string& line) {
    if (!out_path) return;
    std::ofstream out(*out_path, std::ios::app);
    out << line << '\n';
  };
  // The text is recorded as it came, even when it is not JSON; only an object can ask for a
  // screenshot or a tray choice below.
  record(text);
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return;
  if (parsed->contains("screenshot") && (*parsed)["screenshot"].is_string()) {
    const std::string path = (*parsed)["screenshot"].get<std::string>();
    // The timer's data holds this pointer, so the shell stays alive until the timer has run or is
    // removed.
    auto self = shared_from_this();
    // Give the window a moment to paint what the page just drew.
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 700,
        [](gpointer data) -> gboolean {
          auto* job = static_cast<std::pair<std::shared_ptr<GtkDesktopShell>, std::string>*>(data);
          auto saved = job->first->save_screenshot(job->second);
          json::Value note = json::Value::object();
          if (saved) {
            note["screenshot_saved"] = job->second;
          } else {
            note["screenshot_failed"] = saved.error();
          }
          // The outcome is recorded through the same method. The note has neither a screenshot nor
          // a tray member, so it starts nothing further.
          job->first->page_check_message(json::to_text(note));
          return G_SOURCE_REMOVE;
        },
        new std::pair<std::shared_ptr<GtkDesktopShell>, std::string>(self, path),
        [](gpointer data) {
          delete static_cast<std::pair<std::shared_ptr<GtkDesktopShell>, std::string>*>(data);
        });
  }
  // Lets the check script choose a tray entry by its id; the menu handler cannot tell it from a
  // real choice.
  if (parsed->contains("tray") && (*parsed)["tray"].is_string())
    tray_->choose((*parsed)["tray"].get<std::string>());
}

std::expected<void, std::string> GtkDesktopShell::save_screenshot(const std::filesystem::path& path) {
  GdkWindow* gdk = main_->window ? gtk_widget_get_window(main_->window) : nullptr;
  // Both tests are needed: a window never realized has no GDK window, while one hidden later still
  // has it.
  if (!gdk || !gtk_widget_get_visible(main_->window))
    return std::unexpected(std::string("the window is not shown"));
  const int width = gdk_window_get_width(gdk);
  const int height = gdk_window_get_height(gdk);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk, 0, 0, width, height);
  if (!shot) return std::unexpected(std::string("the window could not be read"));
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(shot, path.c_str(), "png", &error, nullptr);
  g_object_unref(shot);
  if (!saved) return std::unexpected(error_text(error, "the picture could not be written"));
  return {};
}

// The event goes by reference so that the hook's changes come back to the signal handler, as
// on_delete needs. Without a hook it returns unchanged, and a close is then not prevented.
void GtkDesktopShell::window_event(WindowEvent& event) {
  std::function<void(Window&, WindowEvent&)> hook;
  {
    std::lock_guard lock(hooks_mutex_);
    hook = window_hook_;
  }
  if (hook) hook(*main_, event);
}

// Reached from a notification's action, with the launch text that its toast was given.
void GtkDesktopShell::toast_clicked(const std::string& launch) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(hooks_mutex_);
    hook = toast_hook_;
  }
  if (hook) hook(launch);
}

std::optional<double> GtkDesktopShell::primary_scale_factor() const {
  auto scale = on_main([]() -> std::optional<double> {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display && gdk_display_get_n_monitors(display) > 0)
      monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::nullopt;
    return static_cast<double>(gdk_monitor_get_scale_factor(monitor));
  });
  // An ended loop and a display without monitors both come out as no value.
  return scale ? *scale : std::nullopt;
}

std::expected<void, std::string> GtkDesktopShell::notify_now(const std::string& title,
                                                             const std::string& body,
                                                             std::optional<std::string> launch) {
  auto self = shared_from_this();
  auto done = on_main([self, title, body, launch]() -> std::expected<void, std::string> {
    NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), "security-high");
    // Only a notification with a launch text gets an action. The name default is the one that
    // desktops use for a click on the notification itself.
    if (launch) {
      struct Click {
        // Weak, so that a notification left on the desktop does not keep the shell alive; a click
        // after the shell has gone does nothing.
        std::weak_ptr<GtkDesktopShell> shell;
        std::string launch;
      };
      notify_notification_add_action(
          n, "default", "Open",
          [](NotifyNotification*, char*, gpointer data) {
            auto* click = static_cast<Click*>(data);
            if (auto s = click->shell.lock()) s->toast_clicked(click->launch);
          },
          new Click{self, *launch}, [](gpointer data) { delete static_cast<Click*>(data); });
    }
    // The notification lives until the notification service closes it.
    g_signal_connect(n, "closed",
                     G_CALLBACK(+[](NotifyNotification* closed, gpointer) { g_object_unref(closed); }),
                     nullptr);
    GError* error = nullptr;
    if (!notify_notification_show(n, &error)) {
      // A notification that was not shown will send no closed signal, so its reference is dropped
      // here instead.
      g_object_unref(n);
      return std::unexpected(error_text(error, "the notification service did not take it"));
    }
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return *done;
}

std::expected<void, std::string> GtkDesktopShell::show_toast(const Toast& toast) {
  return notify_now(toast.title, toast.body, toast.launch);
}

std::expected<void, std::string> GtkDesktopShell::show_plain_notification(std::string_view title,
                                                                          std::string_view body) {
  return notify_now(std::string(title), std::string(body), std::nullopt);
}

void GtkDesktopShell::message_dialog(const MessageDialog& dialog,
                                     std::function<void(DialogAnswer)> answered) {
  auto self = shared_from_this();
  // Does not wait for the user: the answer arrives later through answered, on the main thread,
  // from on_dialog_response.
  run_on_main([self, dialog, answered = std::move(answered)] {
    GtkWindow* parent = nullptr;
    // The dialog is tied to the main window only while that is visible; otherwise it stands on its
    // own.
    if (self->main_->window && gtk_widget_get_visible(self->main_->window))
      parent = GTK_WINDOW(self->main_->window);
    // The texts go through a "%s" format, because a percent sign in them would otherwise be read
    // as a format directive. A title such as "50% done" comes out unchanged.
    GtkWidget* box = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION,
                                            GTK_BUTTONS_NONE, "%s", dialog.title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s", dialog.message.c_str());
    gtk_window_set_title(GTK_WINDOW(box), dialog.title.c_str());
    gtk_dialog_add_button(GTK_DIALOG(box), dialog.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(box), dialog.ok_label.c_str(), GTK_RESPONSE_OK);
    // Makes Enter choose cancel, so confirming takes a deliberate choice of the other button.
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_CANCEL);
    gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
    g_signal_connect_data(box, "response", G_CALLBACK(on_dialog_response),
                          new PendingDialog{dialog, answered}, free_pending_dialog, GConnectFlags(0));
    log::logger("app_lib")->info("Dialog \"{}\": {} [{}] [{}]", dialog.title, dialog.message, dialog.ok_label,
                                 dialog.cancel_label);
    gtk_widget_show_all(box);
    gtk_window_present(GTK_WINDOW(box));
  });
}

std::optional<std::filesystem::path> GtkDesktopShell::pick_folder(std::string_view title) {
  return pick(title, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
}

std::optional<std::filesystem::path> GtkDesktopShell::pick_file(std::string_view title) {
  return pick(title, GTK_FILE_CHOOSER_ACTION_OPEN);
}

std::optional<std::filesystem::path> GtkDesktopShell::pick(std::string_view title, GtkFileChooserAction action) {
  // Shared by this call and the response handler, as either can finish first: this call gives up
  // when the loop ends, while the chooser may still hold its share.
  auto chosen = std::make_shared<std::promise<std::optional<std::filesystem::path>>>();
  auto future = chosen->get_future();
  auto self = shared_from_this();
  run_on_main([self, chosen, action, title = std::string(title)] {
    GtkWindow* parent = self->main_->window ? GTK_WINDOW(self->main_->window) : nullptr;
    GtkFileChooserNative* picker =
        gtk_file_chooser_native_new(title.c_str(), parent, action, "_Choose", "_Cancel");
    g_signal_connect_data(picker, "response", G_CALLBACK(on_folder_response), new FolderPromise(chosen),
                          free_folder_promise, GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(picker));
  });
  // Looks at closed_ every 200 milliseconds, since an ended loop delivers no answer. This wait
  // does not run the loop, so it has to happen on a thread other than the main one, which must
  // stay free to handle the response.
  while (future.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
    if (closed_.load()) return std::nullopt;
  }
  return future.get();
}

void GtkDesktopShell::exit(int code) {
  // The code and the flag are stored before the loop is told to quit, so run finds both however
  // quickly it returns.
  exit_code_.store(code);
  quit_asked_.store(true);
  run_on_main([] {
    // gtk_main_quit needs a running loop, so it is skipped when there is none; quit_asked_ then
    // does its work in run.
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

int GtkDesktopShell::run() {
  // An exit asked for during the start skips the loop but still passes through the steps below and
  // returns its code.
  if (!quit_asked_.load()) {
    running_ = true;
    gtk_main();
    running_ = false;
  }
  // From here on, threads waiting in on_main and pick give up at their next wake-up, after at most
  // about 100 and 200 milliseconds.
  closed_.store(true);
  // The shortcuts go back to the desktop with the loop that read them.
  if (keyboard_source_ != 0) g_source_remove(keyboard_source_);
  keyboard_source_ = 0;
  // The pointer is weak: if the user of the shortcuts has dropped them already, there is nothing
  // left to release here.
  if (auto keyboard = keyboard_.lock()) keyboard->release_all();
  if (main_->window) gtk_widget_hide(main_->window);
  return exit_code_.load();
}

std::expected<std::shared_ptr<global_shortcuts::Keyboard>, std::string>
GtkDesktopShell::open_global_shortcuts(global_shortcuts::PressHandler handler) {
  using Keyboard = global_shortcuts::Keyboard;
  auto opened = on_main([this, handler = std::move(handler)]() mutable
                        -> std::expected<std::shared_ptr<Keyboard>, std::string> {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display))
      return std::unexpected(std::string("this desktop does not let programs have global shortcuts"));
    if (keyboard_source_ != 0) return std::unexpected(std::string("the global shortcuts are already open"));
    // A grab may read presses off the connection on a command's thread; the
    // loop is then asked to hand them on.
    auto slot = std::make_shared<std::weak_ptr<Keyboard>>();
    // The callback must exist before the keyboard it wakes, so it goes through slot, which is
    // filled once the keyboard is open; a wake before that finds nothing and does nothing. A
    // strong pointer in slot could let the keyboard keep itself alive through its own callback.
    auto wake = [slot] {
      post_to_main([slot] {
        if (auto keyboard = slot->lock()) keyboard->dispatch();
      });
    };
    auto keyboard =
        global_shortcuts::open_keyboard(std::move(handler), std::move(wake), gdk_display_get_name(display));
    if (!keyboard) return std::unexpected(keyboard.error());
    *slot = *keyboard;
    keyboard_ = *keyboard;
    // Presses normally take this path: the descriptor becomes readable and the loop calls dispatch
    // on the main thread. The source's data is a heap copy of the weak pointer, deleted with the
    // source.
    keyboard_source_ = g_unix_fd_add_full(
        G_PRIORITY_DEFAULT, (*keyboard)->descriptor(), G_IO_IN,
        [](gint, GIOCondition, gpointer data) -> gboolean {
          auto keyboard = static_cast<std::weak_ptr<Keyboard>*>(data)->lock();
          if (!keyboard) return G_SOURCE_REMOVE;
          keyboard->dispatch();
          return G_SOURCE_CONTINUE;
        },
        new std::weak_ptr<Keyboard>(*keyboard),
        [](gpointer data) { delete static_cast<std::weak_ptr<Keyboard>*>(data); });
    return *keyboard;
  });
  if (!opened) return std::unexpected(opened.error());
  return std::move(*opened);
}

// The function behind maker(). If create fails, the half-made shell is dropped and only the error
// returned, so a caller never gets a shell without its window and tray.
std::expected<std::shared_ptr<DesktopShell>, std::string> make_shell(const ShellOptions& options) {
  auto shell = std::make_shared<GtkDesktopShell>(options);
  if (auto created = shell->create(); !created) return std::unexpected(created.error());
  return shell;
}

// Registers the windowed shell with the desktop builder before the program
// starts.
const bool registered = [] {
  // Runs while the program's static objects are initialized. The atomic it stores into has a
  // constant initial value, set before any such code runs, so the order of initialization between
  // source files cannot reset it to null.
  register_maker(&make_shell);
  return true;
}();

}  // namespace

}  // namespace app_lib::platform::gtk

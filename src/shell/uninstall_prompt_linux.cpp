// The uninstall password window on a GTK desktop: a small window kept above
// the others that asks for the password before the package's removal goes on.
// It runs in the window helper the removal's check starts (with a clean
// environment, as the signed-in account), on the calling thread, with a main
// loop of its own that ends when the window closes. Each typed password goes
// to the check, which keeps the lock and decides (engine/uninstall_lock/
// prompt.h has the tries and the texts). What is typed stays in locked memory
// of the window's own, wiped as it is deleted from the field.
#include <gtk/gtk.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/uninstall_lock/prompt.h"
#include "platform/security/private_memory.h"
#include "service/protection/uninstall_check.h"
#include "shell/gtk_shell.h"

namespace app_lib::protection_service::uninstall_prompt {
namespace {

// Window sizes in logical pixels (GTK scales them with the display).
constexpr int kWidth = 440;
constexpr int kHeight = 222;
constexpr int kMargin = 20;
constexpr int kButtonWidth = 96;
constexpr int kButtonHeight = 30;
constexpr int kButtonGap = 8;
constexpr const char* kWrongClass = "corvantis-wrong-password";
constexpr const char* kWrongStyle = ".corvantis-wrong-password { color: #C02000; }";

// The password field's text: in locked memory instead of the toolkit's heap,
// its deleted bytes overwritten at once and the whole wiped when the field's
// text goes. It holds the longest text the field takes.
struct LockedEntryBuffer {
  GtkEntryBuffer parent;
  platform::private_memory::LockedBytes* text;  // the bytes, then a zero
  gsize bytes;
  guint characters;
};
struct LockedEntryBufferClass {
  GtkEntryBufferClass parent_class;
};
constexpr gsize kFieldBytes = 4 * kMaxPasswordCharacters + 1;

G_DEFINE_TYPE(LockedEntryBuffer, locked_entry_buffer, GTK_TYPE_ENTRY_BUFFER)

LockedEntryBuffer* locked(GtkEntryBuffer* buffer) {
  return reinterpret_cast<LockedEntryBuffer*>(buffer);
}

const gchar* locked_get_text(GtkEntryBuffer* buffer, gsize* n_bytes) {
  auto* self = locked(buffer);
  if (n_bytes) *n_bytes = self->bytes;
  return self->text ? self->text->data() : "";
}

guint locked_get_length(GtkEntryBuffer* buffer) {
  return locked(buffer)->characters;
}

guint locked_insert_text(GtkEntryBuffer* buffer, guint position, const gchar* chars, guint n_chars) {
  auto* self = locked(buffer);
  if (!self->text || n_chars == 0) return 0;
  const auto n_bytes = static_cast<gsize>(g_utf8_offset_to_pointer(chars, n_chars) - chars);
  if (self->bytes + n_bytes >= self->text->size()) return 0;
  char* data = self->text->data();
  const auto at = static_cast<gsize>(g_utf8_offset_to_pointer(data, position) - data);
  std::memmove(data + at + n_bytes, data + at, self->bytes - at);
  std::memcpy(data + at, chars, n_bytes);
  self->bytes += n_bytes;
  self->characters += n_chars;
  data[self->bytes] = '\0';
  gtk_entry_buffer_emit_inserted_text(buffer, position, chars, n_chars);
  return n_chars;
}

guint locked_delete_text(GtkEntryBuffer* buffer, guint position, guint n_chars) {
  auto* self = locked(buffer);
  if (position > self->characters) position = self->characters;
  n_chars = std::min(n_chars, self->characters - position);
  if (!self->text || n_chars == 0) return 0;
  char* data = self->text->data();
  const auto start = static_cast<gsize>(g_utf8_offset_to_pointer(data, position) - data);
  const auto end = static_cast<gsize>(g_utf8_offset_to_pointer(data, position + n_chars) - data);
  std::memmove(data + start, data + end, self->bytes - end);
  self->bytes -= end - start;
  self->characters -= n_chars;
  self->text->wipe(self->bytes);
  gtk_entry_buffer_emit_deleted_text(buffer, position, n_chars);
  return n_chars;
}

void locked_finalize(GObject* object) {
  auto* self = reinterpret_cast<LockedEntryBuffer*>(object);
  delete self->text;  // wiped as it goes
  self->text = nullptr;
  G_OBJECT_CLASS(locked_entry_buffer_parent_class)->finalize(object);
}

void locked_entry_buffer_class_init(LockedEntryBufferClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = locked_finalize;
  auto* buffer = GTK_ENTRY_BUFFER_CLASS(klass);
  buffer->get_text = locked_get_text;
  buffer->get_length = locked_get_length;
  buffer->insert_text = locked_insert_text;
  buffer->delete_text = locked_delete_text;
}

void locked_entry_buffer_init(LockedEntryBuffer* self) {
  self->bytes = 0;
  self->characters = 0;
  auto made = platform::private_memory::LockedBytes::make(kFieldBytes);
  self->text = made ? new platform::private_memory::LockedBytes(std::move(*made)) : nullptr;
}

struct OpenWindow {
  bool managed = false;
  bool accepted = false;
  const uninstall_lock::Checker* check = nullptr;
  GtkWidget* window = nullptr;
  GtkEntryBuffer* field = nullptr;  // the entry's text; ours too until the window is done
  GtkWidget* entry = nullptr;
  GtkWidget* message = nullptr;
  GMainLoop* loop = nullptr;
  guint timer = 0;
};

// The window open on this thread; a second one is refused while it is.
thread_local OpenWindow* open_here = nullptr;

void close_window(OpenWindow& open) {
  if (open.window) gtk_widget_destroy(open.window);
}

void on_uninstall(GtkButton*, gpointer data) {
  auto& open = *static_cast<OpenWindow*>(data);
  // The check reads the field's own text; the field is emptied (and so its
  // memory wiped) once the answer is in.
  const std::string_view typed(gtk_entry_buffer_get_text(open.field), gtk_entry_buffer_get_bytes(open.field));
  const auto outcome = (*open.check)(typed);
  gtk_entry_buffer_delete_text(open.field, 0, -1);
  switch (outcome) {
    case Outcome::Accepted:
      open.accepted = true;
      close_window(open);
      break;
    case Outcome::Closed:
      close_window(open);
      break;
    case Outcome::TryAgain:
      gtk_label_set_text(GTK_LABEL(open.message), std::string(kWrongPassword).c_str());
      gtk_widget_grab_focus(open.entry);
      break;
  }
}

void on_cancel(GtkButton*, gpointer data) {
  close_window(*static_cast<OpenWindow*>(data));
}

gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  if (event->keyval != GDK_KEY_Escape) return FALSE;
  close_window(*static_cast<OpenWindow*>(data));
  return TRUE;
}

gboolean on_time_up(gpointer data) {
  auto& open = *static_cast<OpenWindow*>(data);
  open.timer = 0;
  close_window(open);
  return G_SOURCE_REMOVE;
}

void on_destroyed(GtkWidget*, gpointer data) {
  auto& open = *static_cast<OpenWindow*>(data);
  open.window = nullptr;
  g_main_loop_quit(open.loop);
}

GtkWidget* wrapping_label(const std::string& text) {
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 1);
  gtk_widget_set_hexpand(label, TRUE);
  return label;
}

GtkWidget* sized_button(const char* text) {
  GtkWidget* button = gtk_button_new_with_label(text);
  gtk_widget_set_size_request(button, kButtonWidth, kButtonHeight);
  return button;
}

void build_window(OpenWindow& open, std::string_view product) {
  const std::string title(product);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  open.window = window;
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);

  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  gtk_container_set_border_width(GTK_CONTAINER(column), kMargin);
  gtk_widget_set_size_request(column, kWidth, kHeight);
  gtk_container_add(GTK_CONTAINER(window), column);

  gtk_box_pack_start(GTK_BOX(column), wrapping_label(intro_text(product)), FALSE, FALSE, 0);

  open.entry = gtk_entry_new_with_buffer(open.field);
  gtk_entry_set_visibility(GTK_ENTRY(open.entry), FALSE);
  gtk_entry_set_max_length(GTK_ENTRY(open.entry), static_cast<gint>(kMaxPasswordCharacters));
  gtk_entry_set_activates_default(GTK_ENTRY(open.entry), TRUE);
  gtk_entry_set_input_purpose(GTK_ENTRY(open.entry), GTK_INPUT_PURPOSE_PASSWORD);
  gtk_box_pack_start(GTK_BOX(column), open.entry, FALSE, FALSE, 0);

  open.message = wrapping_label("");
  GtkCssProvider* style = gtk_css_provider_new();
  gtk_css_provider_load_from_data(style, kWrongStyle, -1, nullptr);
  GtkStyleContext* context = gtk_widget_get_style_context(open.message);
  gtk_style_context_add_provider(context, GTK_STYLE_PROVIDER(style), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk_style_context_add_class(context, kWrongClass);
  g_object_unref(style);
  gtk_box_pack_start(GTK_BOX(column), open.message, FALSE, FALSE, 0);

  gtk_box_pack_start(GTK_BOX(column), wrapping_label(explanation_text(product, open.managed)), FALSE,
                     FALSE, 0);

  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, kButtonGap);
  gtk_widget_set_halign(buttons, GTK_ALIGN_END);
  gtk_widget_set_valign(buttons, GTK_ALIGN_END);
  GtkWidget* uninstall = sized_button("Uninstall");
  GtkWidget* cancel = sized_button("Cancel");
  gtk_box_pack_start(GTK_BOX(buttons), uninstall, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(buttons), cancel, FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(column), buttons, TRUE, TRUE, 0);
  gtk_widget_set_can_default(uninstall, TRUE);
  gtk_window_set_default(GTK_WINDOW(window), uninstall);

  g_signal_connect(uninstall, "clicked", G_CALLBACK(on_uninstall), &open);
  g_signal_connect(cancel, "clicked", G_CALLBACK(on_cancel), &open);
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), &open);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroyed), &open);
}

// Shows the window and waits until it closes: true when the right password
// was typed.
bool ask(std::string_view product, bool managed, const uninstall_lock::Checker& check) {
  if (open_here) {
    uninstall_lock::window_not_drawn(kAskedTwice);
    return false;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    uninstall_lock::window_not_drawn("no display could be opened");
    return false;
  }
  // The desktop (and its tests) find the window by this class; set after the
  // start of GTK, which names the class after the program.
  gdk_set_program_class(std::string(kWindowClass).c_str());
  OpenWindow open;
  open.field = GTK_ENTRY_BUFFER(g_object_new(locked_entry_buffer_get_type(), nullptr));
  if (!locked(open.field)->text) {
    g_object_unref(open.field);
    uninstall_lock::window_not_drawn("no locked memory for the password");
    return false;
  }
  open.managed = managed;
  open.check = &check;
  open.loop = g_main_loop_new(nullptr, FALSE);
  open_here = &open;
  build_window(open, product);
  open.timer = g_timeout_add_seconds(static_cast<guint>(kTimeLimit.count()), on_time_up, &open);
  gtk_widget_show_all(open.window);
  gtk_window_present(GTK_WINDOW(open.window));
  gtk_widget_grab_focus(open.entry);
  g_main_loop_run(open.loop);
  if (open.timer) g_source_remove(open.timer);
  g_main_loop_unref(open.loop);
  // Whatever is still queued for the closed window is handled before the
  // process goes on.
  while (gtk_events_pending()) gtk_main_iteration();
  gtk_entry_buffer_delete_text(open.field, 0, -1);
  g_object_unref(open.field);
  open_here = nullptr;
  return open.accepted;
}

// Registers the window with the command line before the program starts.
const bool prompt_registered = [] {
  platform::gtk::register_password_prompt(&ask);
  return true;
}();
}  // namespace

}  // namespace app_lib::protection_service::uninstall_prompt

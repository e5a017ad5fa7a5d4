/*
 * Asks GeoClue over the system bus, with blocking GDBus calls, whether it is present and where the
 * computer is. Both entry points get the bus from system_bus() and send requests through call(),
 * which turns GLib errors into Error values; set() and get() build on it for D-Bus properties.
 * position() keeps the order GeoClue needs: obtain a client, set its properties, start it, poll
 * until it names a Location object, then read that object. Replies, errors and the connection sit
 * in Owned pointers, so an early return releases them.
 */
#include "platform/devices/geoclue_linux.h"

#include <gio/gio.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace app_lib::platform::location::geoclue {

namespace {

constexpr const char* kService = "org.freedesktop.GeoClue2";
constexpr const char* kManagerPath = "/org/freedesktop/GeoClue2/Manager";
constexpr const char* kManager = "org.freedesktop.GeoClue2.Manager";
constexpr const char* kClient = "org.freedesktop.GeoClue2.Client";
constexpr const char* kLocation = "org.freedesktop.GeoClue2.Location";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kDesktopId = "corvantis";
constexpr int kCallMs = 10'000;
// Seconds from 1601 to 1970 in the 100 ns units of a position's file time.
constexpr std::uint64_t kUnixEpochInFileTime = 116'444'736'000'000'000ull;

// The pointer's type picks the matching GLib release function. unique_ptr skips its deleter for
// null, so a GError that was never set can be wrapped too.
struct Unref {
  void operator()(GDBusConnection* c) const { g_object_unref(c); }
  void operator()(GVariant* v) const { g_variant_unref(v); }
  void operator()(GError* e) const { g_error_free(e); }
};
template <class T>
using Owned = std::unique_ptr<T, Unref>;

// NotRegistered is kept for codes meaning that nobody owns the name, the object is absent or the
// service could not be started. Anything unlisted, such as a timeout, ends as Failed.
Error error_of(const GError* e) {
  if (!e) return Error::Failed;
  if (g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
      g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
      g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_FAILED))
    return Error::NotRegistered;
  if (g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED) ||
      g_error_matches(e, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED))
    return Error::AccessDenied;
  return Error::Failed;
}

std::expected<Owned<GDBusConnection>, Error> system_bus() {
  GError* raw = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &raw);
  Owned<GError> error(raw);
  // Whatever the cause, no bus means no location service, so the error is held only to be freed.
  if (!bus) return std::unexpected(Error::NotRegistered);
  // A connection of its own: closing it ends the GeoClue client too.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  return Owned<GDBusConnection>(bus);
}

// Consumes `args` when it is floating, as a fresh g_variant_new result is, so callers must not
// unref it. With `reply` given, GDBus reports an answer of another type as an error, which lets
// callers unpack with that format unchecked; null accepts any answer.
std::expected<Owned<GVariant>, Error> call(GDBusConnection* bus, const char* service, const char* path,
                                           const char* interface, const char* method, GVariant* args,
                                           const char* reply) {
  GError* raw = nullptr;
  GVariant* answer = g_dbus_connection_call_sync(bus, service, path, interface, method, args,
                                                 reply ? G_VARIANT_TYPE(reply) : nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                 kCallMs, nullptr, &raw);
  Owned<GError> error(raw);
  if (!answer) return std::unexpected(error_of(raw));
  return Owned<GVariant>(answer);
}

std::expected<void, Error> set(GDBusConnection* bus, const std::string& client, const char* name, GVariant* value) {
  auto done = call(bus, kService, client.c_str(), kProperties, "Set", g_variant_new("(ssv)", kClient, name, value),
                   nullptr);
  if (!done) return std::unexpected(done.error());
  return {};
}

std::expected<Owned<GVariant>, Error> get(GDBusConnection* bus, const std::string& path, const char* interface,
                                          const char* name) {
  auto got = call(bus, kService, path.c_str(), kProperties, "Get", g_variant_new("(ss)", interface, name), "(v)");
  if (!got) return std::unexpected(got.error());
  GVariant* inner = nullptr;
  // Unpacking "v" yields a new reference, so the inner value outlives the reply freed on return.
  g_variant_get(got->get(), "(v)", &inner);
  return Owned<GVariant>(inner);
}

std::optional<double> get_double(GDBusConnection* bus, const std::string& path, const char* name) {
  auto v = get(bus, path, kLocation, name);
  // g_variant_get_double requires a double, so the type is checked first; a failed call and a
  // wrong type both give none.
  if (!v || !g_variant_is_of_type(v->get(), G_VARIANT_TYPE_DOUBLE)) return std::nullopt;
  return g_variant_get_double(v->get());
}

// The client's current Location object; none while it has no fix ("/").
std::optional<std::string> location_path(GDBusConnection* bus, const std::string& client) {
  // A failed read looks the same as no fix yet, so position() keeps polling through it.
  auto v = get(bus, client, kClient, "Location");
  if (!v || !g_variant_is_of_type(v->get(), G_VARIANT_TYPE_OBJECT_PATH)) return std::nullopt;
  std::string path = g_variant_get_string(v->get(), nullptr);
  if (path.empty() || path == "/") return std::nullopt;
  return path;
}

}  // namespace

std::expected<Status, Error> status() {
  auto bus = system_bus();
  if (!bus) return std::unexpected(bus.error());
  // Running services are asked for first, then those the bus can start; if one list fails, the
  // other can still answer.
  for (const char* method : {"ListNames", "ListActivatableNames"}) {
    auto names = call(bus->get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
                      nullptr, "(as)");
    if (!names) continue;
    GVariantIter* iter = nullptr;
    g_variant_get(names->get(), "(as)", &iter);
    // "&s" lends a pointer into the reply, so the names need no freeing but are valid only while
    // `names` lives.
    const gchar* name = nullptr;
    bool found = false;
    while (g_variant_iter_next(iter, "&s", &name)) found = found || std::strcmp(name, kService) == 0;
    g_variant_iter_free(iter);
    if (found) return Status::Ready;
  }
  return std::unexpected(Error::NotRegistered);
}

std::expected<Position, Error> position(int wait_ms) {
  auto bus = system_bus();
  if (!bus) return std::unexpected(bus.error());
  GDBusConnection* c = bus->get();
  auto made = call(c, kService, kManagerPath, kManager, "GetClient", nullptr, "(o)");
  if (!made) return std::unexpected(made.error());
  const gchar* client_path = nullptr;
  g_variant_get(made->get(), "(&o)", &client_path);
  // "&o" also borrows from the reply, hence the copy.
  const std::string client = client_path ? client_path : "";
  if (client.empty()) return std::unexpected(Error::Failed);
  // GeoClue identifies the caller by DesktopId, so it must be set before Start.
  if (auto ok = set(c, client, "DesktopId", g_variant_new_string(kDesktopId)); !ok) return std::unexpected(ok.error());
  if (auto ok = set(c, client, "DistanceThreshold", g_variant_new_uint32(0)); !ok)
    return std::unexpected(ok.error());
  // 8: the exact position, the most the service gives.
  (void)set(c, client, "RequestedAccuracyLevel", g_variant_new_uint32(8));
  if (auto started = call(c, kService, client.c_str(), kClient, "Start", nullptr, nullptr); !started)
    return std::unexpected(started.error());
  // Stops the started client on every return below. Declared after `bus` and `client`, it is
  // destroyed before them, so both are still valid in its destructor.
  struct Stop {
    GDBusConnection* c;
    const std::string& client;
    ~Stop() { (void)call(c, kService, client.c_str(), kClient, "Stop", nullptr, nullptr); }
  } stop{c, client};
  // The first fix shows as the client's Location; it is read, not waited for
  // as a signal, so no main loop is needed on this thread.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  std::optional<std::string> at;
  // The read comes before the deadline check, so a `wait_ms` of 0 still gets one try.
  while (!(at = location_path(c, client))) {
    if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(Error::Failed);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  const auto lat = get_double(c, *at, "Latitude");
  const auto lon = get_double(c, *at, "Longitude");
  // Latitude and longitude are required; accuracy and time may stay empty.
  if (!lat || !lon) return std::unexpected(Error::Failed);
  Position out;
  out.lat = *lat;
  out.lon = *lon;
  out.accuracy = get_double(c, *at, "Accuracy");
  out.source = -1;  // GeoClue does not say which source gave the fix
  if (auto stamp = get(c, *at, kLocation, "Timestamp"); stamp && g_variant_is_of_type(stamp->get(), G_VARIANT_TYPE("(tt)"))) {
    guint64 seconds = 0, micros = 0;
    g_variant_get(stamp->get(), "(tt)", &seconds, &micros);
    // Seconds become 100 ns units by 10,000,000 and microseconds by 10: 1 s and 5 µs give
    // 116444736010000050. Zero seconds leaves the time unset.
    if (seconds > 0) out.file_time = kUnixEpochInFileTime + seconds * 10'000'000ull + micros * 10ull;
  }
  return out;
}

}  // namespace app_lib::platform::location::geoclue

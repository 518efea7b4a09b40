// The desktop portal's FileChooser over the session bus (libdbus).
#include <dbus/dbus.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/log.hpp"
#include "dravelin_desktop/file_dialogs.hpp"

namespace dravelin::desktop::file_dialogs {
namespace {

constexpr std::string_view kPortalLog = "VavaruzAudio::file_dialogs";
constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kFileChooser = "org.freedesktop.portal.FileChooser";
constexpr const char* kRequest = "org.freedesktop.portal.Request";

// Gives each request in this process its own number. Together with the process id it keeps the
// tokens, and so the request paths, apart.
std::atomic<unsigned> g_token{0};

// Owns a private libdbus connection, which must be closed before its last reference is dropped.
// Copying is disabled because two owners would close it twice. The pointer may be null when
// opening failed.
class Connection {
 public:
  explicit Connection(DBusConnection* c) : c_(c) {}
  ~Connection() {
    if (c_) {
      dbus_connection_close(c_);
      dbus_connection_unref(c_);
    }
  }
  Connection(const Connection&) = delete;
  DBusConnection* get() const { return c_; }

 private:
  DBusConnection* c_;
};

// Holds one reference to a message and drops it at the end of the scope. A null pointer is
// allowed, so a failed call can be stored first and tested afterwards.
struct Message {
  DBusMessage* m = nullptr;
  ~Message() {
    if (m) dbus_message_unref(m);
  }
};

// libdbus requires a DBusError to be initialised before use and freed afterwards, since it may own
// its message text.
struct Error {
  DBusError e;
  Error() { dbus_error_init(&e); }
  ~Error() { dbus_error_free(&e); }
};

// Appends one "key": variant entry of the options dictionary, the variant
// filled by `fill`.
template <class Fill>
void append_option(DBusMessageIter& dict, const char* key, const char* signature, Fill fill) {
  // The containers nest as entry inside dict and variant inside entry, and must be closed
  // innermost first. What fill appends has to match the signature given for the variant.
  DBusMessageIter entry, variant;
  dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
  dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
  dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &variant);
  fill(variant);
  dbus_message_iter_close_container(&entry, &variant);
  dbus_message_iter_close_container(&dict, &entry);
}

void append_string(DBusMessageIter& it, const std::string& s) {
  // libdbus takes the address of the value, which for a string is the address of the char pointer,
  // hence the named local.
  const char* p = s.c_str();
  dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &p);
}

// (sa(us)): the filter's name and its glob patterns (kind 0).
void append_filter(DBusMessageIter& it, const FileFilter& filter) {
  // The MIDI filter becomes ("MIDI", [(0, "*.mid"), (0, "*.midi"), (0, "*.smf")]).
  DBusMessageIter record, patterns;
  dbus_message_iter_open_container(&it, DBUS_TYPE_STRUCT, nullptr, &record);
  append_string(record, std::string(filter.name));
  dbus_message_iter_open_container(&record, DBUS_TYPE_ARRAY, "(us)", &patterns);
  for (std::string_view ext : filter.extensions) {
    DBusMessageIter pattern;
    dbus_message_iter_open_container(&patterns, DBUS_TYPE_STRUCT, nullptr, &pattern);
    const dbus_uint32_t glob = 0;
    dbus_message_iter_append_basic(&pattern, DBUS_TYPE_UINT32, &glob);
    append_string(pattern, "*." + std::string(ext));
    dbus_message_iter_close_container(&patterns, &pattern);
  }
  dbus_message_iter_close_container(&record, &patterns);
  dbus_message_iter_close_container(&it, &record);
}

// Fills in the chooser's arguments in their fixed order: parent window, title, options. Returns
// false, with nothing appended, when the proposed name is not valid UTF-8, and run_portal then
// reports the portal as unavailable.
bool build_call(DBusMessage* msg, const PortalCall& call, const std::string& token) {
  if (!dbus_validate_utf8(call.current_name.c_str(), nullptr)) return false;
  DBusMessageIter it, dict;
  dbus_message_iter_init_append(msg, &it);
  append_string(it, "");          // no parent window
  append_string(it, call.title);  // empty: the service's default
  dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{sv}", &dict);
  // Must be the token from which run_portal built the request path, or its first match rule would
  // listen on the wrong path.
  append_option(dict, "handle_token", "s", [&](DBusMessageIter& v) { append_string(v, token); });
  if (call.directory)
    append_option(dict, "directory", "b", [](DBusMessageIter& v) {
      // A D-Bus boolean is read as a four-byte dbus_bool_t, so a C++ bool must not be passed here.
      const dbus_bool_t yes = TRUE;
      dbus_message_iter_append_basic(&v, DBUS_TYPE_BOOLEAN, &yes);
    });
  if (call.filter)
    append_option(dict, "filters", "a(sa(us))", [&](DBusMessageIter& v) {
      DBusMessageIter list;
      dbus_message_iter_open_container(&v, DBUS_TYPE_ARRAY, "(sa(us))", &list);
      append_filter(list, *call.filter);
      dbus_message_iter_close_container(&v, &list);
    });
  if (!call.current_folder.empty())
    append_option(dict, "current_folder", "ay", [&](DBusMessageIter& v) {
      DBusMessageIter bytes;
      dbus_message_iter_open_container(&v, DBUS_TYPE_ARRAY, "y", &bytes);
      const char* data = call.current_folder.c_str();  // with its NUL
      // The count includes the terminator that the portal expects: "/home" is sent as 6 bytes.
      dbus_message_iter_append_fixed_array(&bytes, DBUS_TYPE_BYTE, &data, int(call.current_folder.size() + 1));
      dbus_message_iter_close_container(&v, &bytes);
    });
  if (!call.current_name.empty())
    append_option(dict, "current_name", "s", [&](DBusMessageIter& v) { append_string(v, call.current_name); });
  dbus_message_iter_close_container(&it, &dict);
  return true;
}

// The Response signal's code and URIs.
bool read_response(DBusMessage* m, dbus_uint32_t& code, std::vector<std::string>& uris) {
  DBusMessageIter it;
  // A first argument that is not an unsigned integer is the one case that returns false, and code
  // then keeps the caller's value.
  if (!dbus_message_iter_init(m, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_UINT32) return false;
  dbus_message_iter_get_basic(&it, &code);
  // A response without a dictionary still counts as read. The URI list stays empty, which
  // portal_answer turns into no path.
  if (!dbus_message_iter_next(&it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY) return true;
  DBusMessageIter dict;
  dbus_message_iter_recurse(&it, &dict);
  for (; dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&dict)) {
    DBusMessageIter entry, variant, list;
    dbus_message_iter_recurse(&dict, &entry);
    if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_STRING) continue;
    const char* key = nullptr;
    dbus_message_iter_get_basic(&entry, &key);
    // The iterator stands on the key, and dbus_message_iter_next moves it to the variant that
    // holds the value.
    if (std::string_view(key) != "uris" || !dbus_message_iter_next(&entry)) continue;
    dbus_message_iter_recurse(&entry, &variant);
    if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_ARRAY) continue;
    dbus_message_iter_recurse(&variant, &list);
    for (; dbus_message_iter_get_arg_type(&list) == DBUS_TYPE_STRING; dbus_message_iter_next(&list)) {
      const char* uri = nullptr;
      dbus_message_iter_get_basic(&list, &uri);
      // Copies the text, because the pointer refers to memory owned by the message.
      uris.emplace_back(uri);
    }
  }
  return true;
}

// Naming the path keeps the subscription to the answer of one request.
std::string match_rule(const std::string& path) {
  return fmt::format("type='signal',interface='{}',member='Response',path='{}'", kRequest, path);
}

}  // namespace

// Returns an empty outcome as long as no dialog was opened, so that run can turn to zenity. Once
// the portal has accepted the call the outcome is marked available, even if the user cancels or
// the bus is lost.
PortalOutcome run_portal(const PortalCall& call) {
  // Only a bus the session names; never one started on demand.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) return {};
  Error error;
  Connection conn(dbus_connection_open_private(address, &error.e));
  // A privately opened connection has no name on the bus until it is registered, and the request
  // path below is built from that name.
  if (!conn.get() || !dbus_bus_register(conn.get(), nullptr)) return {};
  // libdbus can end the whole process when the bus disconnects. With this off, a lost bus only
  // ends the wait below.
  dbus_connection_set_exit_on_disconnect(conn.get(), FALSE);

  const std::string token = fmt::format("dravelin{}_{}", ::getpid(), g_token.fetch_add(1));
  std::string sender = dbus_bus_get_unique_name(conn.get());
  // The portal derives the request path from the caller's name: ":1.42" becomes "1_42", so the
  // path ends in "/request/1_42/" followed by the token.
  if (sender.starts_with(':')) sender.erase(0, 1);
  for (char& c : sender)
    if (c == '.') c = '_';
  std::string handle = fmt::format("{}/request/{}/{}", kPortalPath, sender, token);
  // Subscribed before the call, so the answer cannot come first.
  dbus_bus_add_match(conn.get(), match_rule(handle).c_str(), nullptr);

  Message msg{dbus_message_new_method_call(kPortalService, kPortalPath, kFileChooser, call.method.c_str())};
  if (!msg.m || !build_call(msg.m, call, token)) return {};
  // This waits only for the request path, not for the user's choice. A Response signal that
  // arrives meanwhile stays queued for the loop below.
  Message reply{dbus_connection_send_with_reply_and_block(conn.get(), msg.m, DBUS_TIMEOUT_USE_DEFAULT, &error.e)};
  if (!reply.m) {
    log::log(log::Level::Info, kPortalLog, "no desktop portal file chooser: {}",
             error.e.message ? error.e.message : "no reply");
    return {};
  }
  const char* path = nullptr;
  if (dbus_message_get_args(reply.m, nullptr, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_INVALID) && path &&
      handle != path) {
    // An older portal chose its own request path.
    handle = path;
    dbus_bus_add_match(conn.get(), match_rule(handle).c_str(), nullptr);
  }

  // The dialog is open: wait for its answer as long as the user takes.
  while (true) {
    // The queue is emptied before the blocking read, since the answer may already be in it and the
    // read could then wait for traffic that never comes. Each popped message belongs to the
    // caller, so Message releases it on every way out.
    while (DBusMessage* raw = dbus_connection_pop_message(conn.get())) {
      Message m{raw};
      if (!dbus_message_is_signal(m.m, kRequest, "Response")) continue;
      const char* from = dbus_message_get_path(m.m);
      // Other signals reach this connection too, so the path is compared before the answer is
      // accepted.
      if (!from || handle != from) continue;
      dbus_uint32_t code = 2;
      std::vector<std::string> uris;
      if (!read_response(m.m, code, uris)) return {true, std::nullopt};
      return {true, portal_answer(code, uris)};
    }
    // The -1 means no time limit. The call returns false once the connection is closed, which ends
    // the wait.
    if (!dbus_connection_read_write(conn.get(), -1)) break;
  }
  return {true, std::nullopt};  // the bus went away while the dialog was open
}

}  // namespace dravelin::desktop::file_dialogs

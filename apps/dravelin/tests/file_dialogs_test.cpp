#include "dravelin_desktop/file_dialogs.hpp"

#include <dbus/dbus.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace file_dialogs_test {

using namespace dravelin::desktop::file_dialogs;

struct Folder {
  std::filesystem::path path;
  Folder() {
    // mkdtemp writes the final name over the X's, so it needs a string it may change.
    std::string pattern = (std::filesystem::temp_directory_path() / "dravelin_dialogs_XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~Folder() { std::filesystem::remove_all(path); }
};

// Sets an environment variable for a scope (unset when `value` is null).
struct ScopedEnv {
  std::string name;
  // No value means that the variable was not set, which the destructor restores by unsetting it; a
  // variable set to an empty text comes back as empty. The old text is copied before setenv, which
  // may invalidate the pointer from getenv.
  std::optional<std::string> saved;
  ScopedEnv(const char* n, const char* value) : name(n) {
    if (const char* old = std::getenv(n)) saved = old;
    if (value)
      ::setenv(n, value, 1);
    else
      ::unsetenv(n);
  }
  ~ScopedEnv() {
    if (saved)
      ::setenv(name.c_str(), saved->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
};

std::vector<std::string> extensions(const FileFilter& f) { return {f.extensions.begin(), f.extensions.end()}; }

// Command names are matched with their case. An open request for any name but the session and MIDI
// ones here falls to the audio filter, while a save request falls to the session filter:
// "Session.Open" opens audio and "File.bounce_mix" saves a session.
TEST(FileDialogs, TheCommandChoosesTheFilter) {
  struct Case {
    std::string_view command;
    const FileFilter& filter;
  } cases[] = {{"session.open", session_filter()},         {"file.import_midi", midi_filter()},
               {"file.import_audio", audio_open_filter()}, {"sampler.load_sample", audio_open_filter()},
               {"Session.Open", audio_open_filter()},      {"", audio_open_filter()}};
  for (const Case& c : cases) {
    const DialogRequest r = open_request(c.command);
    EXPECT_EQ(r.kind, DialogKind::Open);
    EXPECT_EQ(r.filter, c.filter) << c.command;
    EXPECT_TRUE(r.start_folder.empty() && r.proposed_name.empty());
  }
  EXPECT_EQ(session_filter().name, "Vavaruz Audio Session");
  EXPECT_EQ(extensions(session_filter()), std::vector<std::string>{"dravel"});
  EXPECT_EQ(midi_filter().name, "MIDI");
  EXPECT_EQ(extensions(midi_filter()), (std::vector<std::string>{"mid", "midi", "smf"}));
  EXPECT_EQ(audio_open_filter().name, "Audio");
  EXPECT_EQ(extensions(audio_open_filter()),
            (std::vector<std::string>{"wav", "wave", "bwf", "aif", "aiff", "aifc", "flac", "mp3", "ogg", "oga", "m4a",
                                      "m4b", "aac", "mp4", "caf", "mkv", "webm"}));
  EXPECT_EQ(save_request("file.bounce_mix", "").filter, audio_bounce_filter());
  EXPECT_EQ(extensions(audio_bounce_filter()), (std::vector<std::string>{"wav", "aif", "aiff", "flac"}));
  EXPECT_EQ(save_request("session.save_as", "").filter, session_filter());
  EXPECT_EQ(save_request("File.bounce_mix", "").filter, session_filter());
}

TEST(FileDialogs, TheSuggestedPathGivesFolderAndName) {
  Folder tmp;
  const std::string dir = tmp.path.string();
  std::ofstream(tmp.path / "plain.txt") << "x";
  // The folder is kept only if it is there and is a folder: plain.txt is a file, so the path below
  // it keeps just its name. The name is kept even when its folder is dropped. A path ending in a
  // slash or in ".." gives a folder and no name, and a name that is not UTF-8 is left out while
  // its folder stays.
  struct Case {
    std::string suggested;
    std::string folder, name;
  } cases[] = {
      {"/nonexistent/dir/song.dravel", "", "song.dravel"},
      {dir + "/song.dravel", dir, "song.dravel"},
      {dir + "/", dir, ""},
      {dir + "/..", dir, ""},
      {dir + "/plain.txt/inner.dravel", "", "inner.dravel"},
      {dir + "/\xff.dravel", dir, ""},
      {"song.dravel", "", "song.dravel"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    const DialogRequest r = save_request("session.save_as", c.suggested);
    EXPECT_EQ(r.kind, DialogKind::Save);
    EXPECT_EQ(r.start_folder, c.folder) << c.suggested;
    EXPECT_EQ(r.proposed_name, c.name) << c.suggested;
  }
  // A folder request takes its start folder as given and has neither a filter nor a name.
  EXPECT_EQ(folder_request(dir), (DialogRequest{DialogKind::Folder, std::nullopt, dir, ""}));
  EXPECT_EQ(folder_request(""), (DialogRequest{DialogKind::Folder, std::nullopt, "", ""}));
}

TEST(FileDialogs, ZenityArgumentsAndAnswers) {
  // Folder and name are joined into one --filename argument, so a name such as "-song.dravel"
  // cannot be taken for an option. With no folder the name stands alone, and with neither the
  // argument is left out.
  struct Case {
    DialogRequest request;
    std::vector<std::string> args;
  } cases[] = {
      {open_request("file.import_midi"), {"--file-selection", "--file-filter=MIDI | *.mid *.midi *.smf"}},
      {DialogRequest{DialogKind::Save, session_filter(), "/home/u/-music", "-song.dravel"},
       {"--file-selection", "--save", "--filename=/home/u/-music/-song.dravel",
        "--file-filter=Vavaruz Audio Session | *.dravel"}},
      {DialogRequest{DialogKind::Save, audio_bounce_filter(), "", "mix.wav"},
       {"--file-selection", "--save", "--filename=mix.wav", "--file-filter=Audio | *.wav *.aif *.aiff *.flac"}},
      {folder_request("/data/"), {"--file-selection", "--directory", "--filename=/data/"}},
      {folder_request(""), {"--file-selection", "--directory"}},
  };
  for (const Case& c : cases) EXPECT_EQ(zenity_arguments(c.request), c.args);

  // The newline at the end is cut off, and bytes that are not UTF-8 become U+FFFD (ef bf bd).
  // Output counts only with status 0, and empty output is no answer even then.
  EXPECT_EQ(zenity_answer("/a/b.wav\n", 0), "/a/b.wav");
  EXPECT_EQ(zenity_answer("/a/b\xff.wav\n", 0), "/a/b\xef\xbf\xbd.wav");
  EXPECT_EQ(zenity_answer("/a/b.wav\n", 1), std::nullopt);
  EXPECT_EQ(zenity_answer("", 0), std::nullopt);
  EXPECT_EQ(zenity_answer("\n", 0), std::nullopt);
  EXPECT_EQ(zenity_answer("", -1), std::nullopt);
}

TEST(FileDialogs, PortalCallsAndAnswers) {
  EXPECT_EQ(portal_call(save_request("session.save_as", "/nonexistent/x/song.dravel")),
            (PortalCall{"SaveFile", false, session_filter(), "", "song.dravel"}));
  EXPECT_EQ(portal_call(open_request("session.open")), (PortalCall{"OpenFile", false, session_filter(), "", ""}));
  // A folder is asked for with OpenFile too, with the directory flag set; the portal call for it
  // has no filter.
  EXPECT_EQ(portal_call(folder_request("/data")), (PortalCall{"OpenFile", true, std::nullopt, "/data", ""}));

  // The scheme may be in any case and the host empty or localhost. Escapes take hex digits of
  // either case (%2f is a slash). A broken escape, a zero byte, another host or another scheme
  // gives no path instead of a partly decoded one.
  struct UriCase {
    std::string_view uri;
    std::optional<std::string> path;
  } uris[] = {
      {"file:///home/u/My%20Song.dravel", "/home/u/My Song.dravel"},
      {"FILE://localhost/a%2fb", "/a/b"},
      {"file:///a%ff", "/a\xff"},
      {"file:///a%zz", std::nullopt},
      {"file:///a%2", std::nullopt},
      {"file:///a%00b", std::nullopt},
      {"file://other/a", std::nullopt},
      {"https://x/a", std::nullopt},
      {"file:", std::nullopt},
  };
  for (const UriCase& c : uris) EXPECT_EQ(path_from_file_uri(c.uri), c.path) << c.uri;

  // Only the first address is used. path_from_file_uri keeps the raw byte ff, as above, while the
  // answer has U+FFFD in its place.
  const std::vector<std::string> chosen{"file:///a/b%ff.wav", "file:///c.wav"};
  EXPECT_EQ(portal_answer(0, chosen), "/a/b\xef\xbf\xbd.wav");
  EXPECT_EQ(portal_answer(1, chosen), std::nullopt);  // cancelled
  EXPECT_EQ(portal_answer(2, chosen), std::nullopt);
  EXPECT_EQ(portal_answer(0, {}), std::nullopt);
}

// A stand-in `zenity` on PATH that records its arguments and answers as
// told. Each window is titled as the dialog that asks (untitled, zenity names
// it after itself).
struct FakeZenity {
  // Declared first and so destroyed last: PATH is restored before the folder it points to is
  // removed.
  Folder bin;
  std::filesystem::path args_file;
  ScopedEnv path;
  // Hides the session bus of whoever runs the tests, so that the answer has to come from the
  // script and not from a portal there.
  ScopedEnv no_bus{"DBUS_SESSION_BUS_ADDRESS", nullptr};

  // PATH is saved and unset here and set to the script's folder once the script is written.
  // `output` becomes the format of the shell's printf, so \\377 in a test is the byte ff, a
  // percent sign would have to be doubled and a single quote would end the text. With only this
  // folder on PATH, the script has to do with what the shell has built in.
  FakeZenity(std::string_view output, int status) : path("PATH", nullptr) {
    args_file = bin.path / "args";
    const auto script = bin.path / "zenity";
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << args_file.string()
                          << "'\nprintf '" << output << "'\nexit " << status << "\n";
    ::chmod(script.c_str(), 0755);
    ::setenv("PATH", bin.path.c_str(), 1);
  }
  // The script writes one argument per line, so an argument with a newline in it would come back
  // as two.
  std::vector<std::string> args() const {
    std::vector<std::string> lines;
    std::ifstream in(args_file);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
};

TEST(FileDialogs, ZenityOnThePathAnswersTheCallbacks) {
  {
    // The script prints a raw ff byte, which shows that the replacement by U+FFFD also happens on
    // the whole path through a real process.
    FakeZenity zenity("/chosen/\\377song.mid\\n", 0);
    EXPECT_EQ(pick_file_for_command("file.import_midi", "Import MIDI"), "/chosen/\xef\xbf\xbdsong.mid");
    EXPECT_EQ(zenity.args(), (std::vector<std::string>{"--file-selection", "--title=Import MIDI",
                                                       "--file-filter=MIDI | *.mid *.midi *.smf"}));
  }
  {
    FakeZenity zenity("", 1);  // cancelled
    EXPECT_EQ(save_file_for_command("file.bounce_mix", "/nonexistent/mix.wav", "Bounce Mix"), std::nullopt);
    EXPECT_EQ(zenity.args(),
              (std::vector<std::string>{"--file-selection", "--title=Bounce Mix", "--save", "--filename=mix.wav",
                                        "--file-filter=Audio | *.wav *.aif *.aiff *.flac"}));
  }
  {
    FakeZenity zenity("/data/folder\\n", 0);
    // The empty title leaves out --title, and "/data" gets a slash at its end, which makes zenity
    // start inside that folder instead of selecting it.
    EXPECT_EQ(pick_folder("/data", ""), "/data/folder");
    EXPECT_EQ(zenity.args(), (std::vector<std::string>{"--file-selection", "--directory", "--filename=/data/"}));
  }
  {
    // An empty folder as the whole PATH makes sure that an installed zenity is not found.
    Folder empty;
    ScopedEnv path("PATH", empty.path.c_str());
    ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
    // No dialog program at all: an empty answer, which the App turns into
    // a notice to type the path (a cancel is none).
    EXPECT_EQ(pick_folder("", ""), std::optional<std::string>(""));
    EXPECT_EQ(pick_file_for_command("session.open", "Open Session"), std::optional<std::string>(""));
  }
}

}  // namespace file_dialogs_test

// The portal path against a fake portal on a private bus of the test's own
// (no session bus needed); skipped where dbus-daemon is not installed.
namespace file_dialogs_test {

struct Options {
  std::string method;
  std::map<std::string, std::string> values;  // each option as text
};

// Turns a D-Bus value into text that a test can compare at once. Lists get square brackets and
// structures round ones, so the filter list reads [(Name,[(0,*.ext)])]. The iterator is left where
// it is, and the caller moves it on. Types not handled here give an empty text.
std::string render_variant(DBusMessageIter& v) {
  std::string out;
  const int type = dbus_message_iter_get_arg_type(&v);
  if (type == DBUS_TYPE_STRING) {
    const char* s = nullptr;
    dbus_message_iter_get_basic(&v, &s);
    return s;
  }
  if (type == DBUS_TYPE_BOOLEAN) {
    dbus_bool_t b = FALSE;
    dbus_message_iter_get_basic(&v, &b);
    return b ? "true" : "false";
  }
  if (type == DBUS_TYPE_UINT32) {
    dbus_uint32_t u = 0;
    dbus_message_iter_get_basic(&v, &u);
    return std::to_string(u);
  }
  if (type == DBUS_TYPE_BYTE) {
    unsigned char c = 0;
    dbus_message_iter_get_basic(&v, &c);
    return c == 0 ? std::string("\\0") : std::string(1, char(c));
  }
  if (type == DBUS_TYPE_ARRAY || type == DBUS_TYPE_STRUCT || type == DBUS_TYPE_VARIANT) {
    DBusMessageIter inner;
    dbus_message_iter_recurse(&v, &inner);
    out += type == DBUS_TYPE_STRUCT ? "(" : "[";
    bool first = true;
    for (; dbus_message_iter_get_arg_type(&inner) != DBUS_TYPE_INVALID; dbus_message_iter_next(&inner)) {
      // Bytes get no commas, so a path sent as a byte array stays readable; its closing zero byte
      // shows as \0.
      if (!first && dbus_message_iter_get_arg_type(&inner) != DBUS_TYPE_BYTE) out += ",";
      first = false;
      out += render_variant(inner);
    }
    out += type == DBUS_TYPE_STRUCT ? ")" : "]";
  }
  return out;
}

// Serves org.freedesktop.portal.Desktop on the bus: records the one
// FileChooser call it expects and answers it with `response` and `uri`.
class FakePortal {
 public:
  FakePortal(const std::string& address, std::uint32_t response, std::string uri)
      : address_(address), response_(response), uri_(std::move(uri)) {
    // A private connection, because libdbus would otherwise share one within the process with the
    // code under test. It has to be registered with the bus before it can ask for a name.
    conn_ = dbus_connection_open_private(address.c_str(), nullptr);
    if (!conn_ || !dbus_bus_register(conn_, nullptr)) return;
    // Without queueing, a name that is already owned is refused at once, and ready() then stays
    // false.
    ready_ = dbus_bus_request_name(conn_, "org.freedesktop.portal.Desktop", DBUS_NAME_FLAG_DO_NOT_QUEUE, nullptr) ==
             DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER;
    thread_ = std::thread([this] { serve(); });
  }
  ~FakePortal() {
    if (thread_.joinable()) {
      // Not called (the test failed): a call of our own ends the wait.
      if (!answered_) {
        if (DBusConnection* c = dbus_connection_open_private(address_.c_str(), nullptr)) {
          if (dbus_bus_register(c, nullptr)) {
            DBusMessage* m =
                dbus_message_new_method_call("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                             "org.freedesktop.portal.FileChooser", "Stop");
            dbus_message_set_no_reply(m, TRUE);
            dbus_connection_send(c, m, nullptr);
            // Sending only queues the message; without the flush, closing the connection could
            // lose it.
            dbus_connection_flush(c);
            dbus_message_unref(m);
          }
          dbus_connection_close(c);
          dbus_connection_unref(c);
        }
      }
      thread_.join();
    }
    if (conn_) {
      // libdbus requires a private connection to be closed before its last reference is dropped.
      // By now the thread that used it has ended.
      dbus_connection_close(conn_);
      dbus_connection_unref(conn_);
    }
  }
  bool ready() const { return ready_; }
  // The call is recorded before its reply is sent, so once run_portal has an answer the options
  // are here.
  Options calls() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void serve() {
    while (true) {
      // Empties the queue before blocking for more input. Messages of other interfaces, such as
      // the bus's own signals, are dropped; the first FileChooser call ends the thread. A message
      // may have no interface, and a string view must not be made from null.
      while (DBusMessage* m = dbus_connection_pop_message(conn_)) {
        const bool call = dbus_message_get_type(m) == DBUS_MESSAGE_TYPE_METHOD_CALL &&
                          std::string_view(dbus_message_get_interface(m) ? dbus_message_get_interface(m) : "") ==
                              "org.freedesktop.portal.FileChooser";
        if (call && !dbus_message_is_method_call(m, "org.freedesktop.portal.FileChooser", "Stop")) answer(m);
        dbus_message_unref(m);
        if (call) {
          answered_ = true;
          return;
        }
      }
      if (!dbus_connection_read_write(conn_, -1)) return;
    }
  }

  void answer(DBusMessage* call) {
    Options o;
    o.method = dbus_message_get_member(call);
    DBusMessageIter it;
    dbus_message_iter_init(call, &it);
    // The arguments come in a fixed order: parent window, title, then a dictionary from option
    // names to variants.
    o.values["parent"] = render_variant(it);
    dbus_message_iter_next(&it);
    o.values["title"] = render_variant(it);
    dbus_message_iter_next(&it);
    DBusMessageIter dict;
    dbus_message_iter_recurse(&it, &dict);
    for (; dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&dict)) {
      DBusMessageIter entry, variant;
      dbus_message_iter_recurse(&dict, &entry);
      const char* key = nullptr;
      dbus_message_iter_get_basic(&entry, &key);
      dbus_message_iter_next(&entry);
      dbus_message_iter_recurse(&entry, &variant);
      o.values[key] = render_variant(variant);
    }
    std::string sender = dbus_message_get_sender(call);
    // The request's path is built from the caller's bus name without its colon and with dots as
    // underscores, then its token: ":1.42" with token "t" ends in /1_42/t. The caller can work out
    // the same path beforehand and listen there before it makes the call.
    sender.erase(0, 1);
    std::replace(sender.begin(), sender.end(), '.', '_');
    const std::string handle = "/org/freedesktop/portal/desktop/request/" + sender + "/" + o.values["handle_token"];
    {
      std::lock_guard lock(mutex_);
      seen_ = o;
    }
    DBusMessage* reply = dbus_message_new_method_return(call);
    const char* path = handle.c_str();
    dbus_message_append_args(reply, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_INVALID);
    dbus_connection_send(conn_, reply, nullptr);
    dbus_message_unref(reply);

    // The answer itself comes as a signal after the method's reply. It names no receiver, so the
    // bus passes it to the caller only if that has subscribed to it.
    DBusMessage* signal = dbus_message_new_signal(path, "org.freedesktop.portal.Request", "Response");
    DBusMessageIter s, results, entry, variant, uris;
    dbus_message_iter_init_append(signal, &s);
    dbus_message_iter_append_basic(&s, DBUS_TYPE_UINT32, &response_);
    // The results are an array of string and variant pairs with one entry, "uris", that holds an
    // array of strings. Containers must be closed in the reverse order of opening. The address is
    // sent with any response code, so the cancelled case shows that the caller ignores it.
    dbus_message_iter_open_container(&s, DBUS_TYPE_ARRAY, "{sv}", &results);
    dbus_message_iter_open_container(&results, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    const char* key = "uris";
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "as", &variant);
    dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "s", &uris);
    const char* uri = uri_.c_str();
    dbus_message_iter_append_basic(&uris, DBUS_TYPE_STRING, &uri);
    dbus_message_iter_close_container(&variant, &uris);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(&results, &entry);
    dbus_message_iter_close_container(&s, &results);
    dbus_connection_send(conn_, signal, nullptr);
    dbus_connection_flush(conn_);
    dbus_message_unref(signal);
  }

  std::string address_;
  DBusConnection* conn_ = nullptr;
  bool ready_ = false;
  std::atomic<bool> answered_{false};
  std::uint32_t response_;
  std::string uri_;
  std::thread thread_;
  std::mutex mutex_;
  Options seen_;
};

// A private message bus for one test.
class PrivateBus {
 public:
  PrivateBus() {
    int out[2];
    // Close-on-exec keeps both ends out of the daemon; the copy made as descriptor 3 is the one it
    // inherits and prints its address to.
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 3);
    std::string config = "--config-file=/usr/share/dbus-1/session.conf";
    // With --nofork the process started is the daemon itself, so the destructor can end it and
    // wait for it by this pid.
    const char* argv[] = {"dbus-daemon", config.c_str(),      "--nofork",
                          "--nopidfile", "--print-address=3", "--address=unix:tmpdir=/tmp",
                          nullptr};
    const int spawned =
        ::posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
      ::close(out[0]);
      // The pid is unspecified after a failed start, and 0 keeps the destructor from signalling
      // some other process.
      pid_ = 0;
      return;
    }
    char chunk[512];
    // The address ends with a newline and may arrive in pieces. The parent has closed its writing
    // end, so a daemon that dies early ends the read instead of blocking it.
    while (!address_.ends_with('\n')) {
      const ssize_t n = ::read(out[0], chunk, sizeof chunk);
      if (n <= 0) break;
      address_.append(chunk, std::size_t(n));
    }
    ::close(out[0]);
    if (address_.ends_with('\n')) address_.pop_back();
  }
  ~PrivateBus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = 0;
  std::string address_;
};

TEST(FileDialogsPortal, TheFileChooserIsAskedAndItsAnswerRead) {
  if (!std::filesystem::exists("/usr/share/dbus-1/session.conf")) GTEST_SKIP() << "no dbus-daemon session config";
  PrivateBus bus;
  if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon could not be started";
  ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());

  // Without a portal on the bus the caller falls back.
  EXPECT_FALSE(run_portal(portal_call(open_request("session.open"))).available);

  {
    // The portal answers with a .mid file to a session save, and the path is taken as it comes,
    // with only the escape decoded.
    FakePortal portal(bus.address(), 0, "file:///chosen/My%20Song.mid");
    ASSERT_TRUE(portal.ready());
    // A real folder, since a start folder that does not exist would be dropped and current_folder
    // could not be checked.
    Folder start;
    const PortalOutcome chosen =
        run_portal(portal_call(save_request("session.save_as", (start.path / "a.dravel").string())));
    EXPECT_TRUE(chosen.available);
    EXPECT_EQ(chosen.path, "/chosen/My Song.mid");
    const Options o = portal.calls();
    EXPECT_EQ(o.method, "SaveFile");
    EXPECT_EQ(o.values.at("parent"), "");
    EXPECT_EQ(o.values.at("title"), "");
    EXPECT_TRUE(o.values.at("handle_token").starts_with("dravelin"));
    EXPECT_EQ(o.values.at("filters"), "[(Vavaruz Audio Session,[(0,*.dravel)])]");
    EXPECT_EQ(o.values.at("current_name"), "a.dravel");
    EXPECT_EQ(o.values.at("current_folder"), "[" + start.path.string() + "\\0]");
    EXPECT_FALSE(o.values.contains("directory"));
  }
  {
    FakePortal portal(bus.address(), 1, "file:///ignored");
    ASSERT_TRUE(portal.ready());
    // `available` stays true on a cancel, which tells it from a bus without a portal, where the
    // caller goes on to another dialog.
    const PortalOutcome cancelled = run_portal(portal_call(folder_request("")));
    EXPECT_TRUE(cancelled.available);
    EXPECT_EQ(cancelled.path, std::nullopt);
    const Options o = portal.calls();
    EXPECT_EQ(o.method, "OpenFile");
    EXPECT_EQ(o.values.at("directory"), "true");
    EXPECT_FALSE(o.values.contains("filters") || o.values.contains("current_folder"));
  }
}

}  // namespace file_dialogs_test

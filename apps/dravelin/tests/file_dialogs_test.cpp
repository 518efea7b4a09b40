#include "dravelin_desktop/file_dialogs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace file_dialogs_test {

using namespace dravelin::desktop::file_dialogs;

struct Folder {
  std::filesystem::path path;
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "dravelin_dialogs_XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~Folder() { std::filesystem::remove_all(path); }
};

// Sets an environment variable for a scope (unset when `value` is null).
struct ScopedEnv {
  std::string name;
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

TEST(FileDialogs, TheCommandChoosesTheFilter) {
  struct Case {
    std::string_view command;
    const FileFilter& filter;
  } cases[] = {{"session.open", session_filter()},        {"file.import_midi", midi_filter()},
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
  EXPECT_EQ(folder_request(dir), (DialogRequest{DialogKind::Folder, std::nullopt, dir, ""}));
  EXPECT_EQ(folder_request(""), (DialogRequest{DialogKind::Folder, std::nullopt, "", ""}));
}

TEST(FileDialogs, ZenityArgumentsAndAnswers) {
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
  EXPECT_EQ(portal_call(folder_request("/data")), (PortalCall{"OpenFile", true, std::nullopt, "/data", ""}));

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

  const std::vector<std::string> chosen{"file:///a/b%ff.wav", "file:///c.wav"};
  EXPECT_EQ(portal_answer(0, chosen), "/a/b\xef\xbf\xbd.wav");
  EXPECT_EQ(portal_answer(1, chosen), std::nullopt);  // cancelled
  EXPECT_EQ(portal_answer(2, chosen), std::nullopt);
  EXPECT_EQ(portal_answer(0, {}), std::nullopt);
}

// A stand-in `zenity` on PATH that records its arguments and answers as
// told.
struct FakeZenity {
  Folder bin;
  std::filesystem::path args_file;
  ScopedEnv path;
  ScopedEnv no_bus{"DBUS_SESSION_BUS_ADDRESS", nullptr};

  FakeZenity(std::string_view output, int status) : path("PATH", nullptr) {
    args_file = bin.path / "args";
    const auto script = bin.path / "zenity";
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << args_file.string()
                          << "'\nprintf '" << output << "'\nexit " << status << "\n";
    ::chmod(script.c_str(), 0755);
    ::setenv("PATH", bin.path.c_str(), 1);
  }
  std::vector<std::string> args() const {
    std::vector<std::string> lines;
    std::ifstream in(args_file);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
};

TEST(FileDialogs, ZenityOnThePathAnswersTheCallbacks) {
  {
    FakeZenity zenity("/chosen/\\377song.mid\\n", 0);
    EXPECT_EQ(pick_file_for_command("file.import_midi"), "/chosen/\xef\xbf\xbdsong.mid");
    EXPECT_EQ(zenity.args(), zenity_arguments(open_request("file.import_midi")));
  }
  {
    FakeZenity zenity("", 1);  // cancelled
    EXPECT_EQ(save_file_for_command("file.bounce_mix", "/nonexistent/mix.wav"), std::nullopt);
    EXPECT_EQ(zenity.args(), (std::vector<std::string>{"--file-selection", "--save", "--filename=mix.wav",
                                                        "--file-filter=Audio | *.wav *.aif *.aiff *.flac"}));
  }
  {
    FakeZenity zenity("/data/folder\\n", 0);
    EXPECT_EQ(pick_folder("/data"), "/data/folder");
    EXPECT_EQ(zenity.args(), (std::vector<std::string>{"--file-selection", "--directory", "--filename=/data/"}));
  }
  {
    Folder empty;
    ScopedEnv path("PATH", empty.path.c_str());
    ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
    EXPECT_EQ(pick_folder(""), std::nullopt);  // no dialog program at all
  }
}

}  // namespace file_dialogs_test

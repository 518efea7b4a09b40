// Test plug-ins for the CLAP host, one module per FIXTURE_MODULE value:
//   1 gain (single file), 2 synth (bundle), 3 odd plug-ins, 4 no clap_entry,
//   5 version 0, 6 failing entry init, 7 no factory, 8 2,000 descriptors,
//   9 the gain with an entry of version 2.0.0, 10 a clap_entry that the
//   loader resolves to null without reporting an error.
// Each logs its calls, one line each, to the file named by
// DRAVELIN_CLAP_FIXTURE_LOG (read when the entry is initialised and when a
// plug-in is created). DRAVELIN_CLAP_FIXTURE_MODE, read at creation, holds
// switches: mono (one output channel), no_out, no_x11, show_fails, no_gui,
// crash (process faults on a null write, as a broken plug-in does). The gain
// also reports its output level from each process call as a read-only
// parameter (a meter), kept out of its state.
// DRAVELIN_CLAP_FIXTURE_GATE names a file while which a plug-in's init waits.

#include "clap_abi.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifndef FIXTURE_MODULE
#error FIXTURE_MODULE must be set
#endif

namespace {

// An unset variable and an empty one both come back as an empty string, so callers need to test
// only empty().
std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// Opens, appends and closes for each line, so a line is already in the file when the call returns;
// a test can read it while the plug-in still runs, and lines written before a crash survive. An
// empty path turns logging off, and a file that cannot be opened drops the line without an error.
void write_log(const std::string& path, const char* format, ...) {
  if (path.empty()) return;
  FILE* f = std::fopen(path.c_str(), "a");
  if (f == nullptr) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(f, format, args);
  va_end(args);
  std::fputc('\n', f);
  std::fclose(f);
}

// Filled by entry_init and read again by entry_deinit, so both lines go to the same file even if
// the environment changes in between. Some module values use neither function, hence maybe_unused.
[[maybe_unused]] std::string g_entry_log;

// The line is written before the result is decided, so module 6 leaves an "entry init" line
// although its init reports failure.
[[maybe_unused]] bool CLAP_ABI entry_init(const char* path) {
  g_entry_log = env_text("DRAVELIN_CLAP_FIXTURE_LOG");
  write_log(g_entry_log, "entry init %s", path);
  return FIXTURE_MODULE != 6;
}
[[maybe_unused]] void CLAP_ABI entry_deinit() { write_log(g_entry_log, "entry deinit"); }

// True for the modules that share the plug-in code below. Module 8 has its own factory, and the
// rest get an entry_factory that returns null.
#define FIXTURE_PLUGINS (FIXTURE_MODULE <= 3 || FIXTURE_MODULE == 9)

#if FIXTURE_PLUGINS

// The kind, together with the mode switches, is what the shared callbacks branch on; a new kind
// needs a look at each switch and comparison over it, since several of them fall back to a
// default.
enum class Kind { Gain, Synth, SynthMidi, InitFails, ActivateFails, ProcessError, Throws, Wide, Params };

// Holds only borrowed string pointers. The tables below use literals, so a Param may be copied
// freely into each instance.
struct Param {
  clap_id id;
  const char* name;
  const char* module;
  std::uint32_t flags;
  double min, max, def;
};

const char* const kGainFeatures[] = {"audio-effect", "utility", nullptr};
const char* const kSynthFeatures[] = {"instrument", "synthesizer", "stereo", nullptr};
const char* const kOddFeatures[] = {"audio-effect", nullptr};

// Ties a behaviour to the descriptor the host sees. Both factory_descriptor and each instance hand
// out pointers into the constant table, which stays in place as long as the module is loaded.
struct Spec {
  Kind kind;
  clap_plugin_descriptor_t desc;
};

// clang-format off
#define DESC(id, name, features) \
  {CLAP_VERSION_INIT, id, name, "Dravelin tests", "", "", "", "1.0.0", "a test plug-in", const_cast<const char**>(features)}
// clang-format on

#if FIXTURE_MODULE == 1 || FIXTURE_MODULE == 9
const Spec kSpecs[] = {{Kind::Gain, DESC("dravelin.test.gain", "Test Gain", kGainFeatures)}};
#elif FIXTURE_MODULE == 2
// The two synths differ only in the note dialects that notes_get offers; their parameter, audio
// ports and sound are the same.
const Spec kSpecs[] = {{Kind::Synth, DESC("dravelin.test.synth", "Test Synth", kSynthFeatures)},
                       {Kind::SynthMidi, DESC("dravelin.test.synth-midi", "Test Synth MIDI", kSynthFeatures)}};
#else
// Apart from Wide and Params, each entry fails at one step of its life: init, activate, or process
// by return value or by exception.
const Spec kSpecs[] = {
    {Kind::InitFails, DESC("dravelin.test.init-fails", "Init Fails", kOddFeatures)},
    {Kind::ActivateFails, DESC("dravelin.test.activate-fails", "Activate Fails", kOddFeatures)},
    {Kind::ProcessError, DESC("dravelin.test.process-error", "Process Error", kOddFeatures)},
    {Kind::Throws, DESC("dravelin.test.throws", "Throws", kOddFeatures)},
    {Kind::Wide, DESC("dravelin.test.wide", "Wide", kOddFeatures)},
    {Kind::Params, DESC("dravelin.test.params", "Params", kOddFeatures)},
};
#endif

// plugin_process reads the first two rows by position, as values[0] and values[1], so their order
// matters as well as their ids. Mode changes only the text from params_to_text, not the sound.
const Param kGainParams[] = {
    {1, "Gain", "", CLAP_PARAM_IS_AUTOMATABLE, -60.0, 12.0, 0.0},
    {2, "Bypass", "", CLAP_PARAM_IS_STEPPED, 0.0, 1.0, 0.0},
    {3, "Mode", "", CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_ENUM, 0.0, 2.0, 0.0},
};
const Param kSynthParams[] = {{1, "Volume", "", 0, 0.0, 1.0, 0.5}};
// Stands above kOddParams because objects of one source file that need run-time initialisation are
// set up in the order of their definitions; below the table, its rows could copy a value not yet
// set.
const double kNaN = std::nan("");
// Most rows bend one rule of a well-formed parameter, and the registry test states what the host
// makes of each. For example, 13 and 14 have no usable range and are left out, while 15 and 16
// stay with a default of -1 and 1.
const Param kOddParams[] = {
    {7, "", "", 0, 0.0, 1.0, 0.5},
    {8, "Cutoff", "Filter", 0, 20.0, 20000.0, 1000.0},
    {9, "Toggle", "", CLAP_PARAM_IS_STEPPED, 0.0, 1.0, 1.0},
    {10, "Pair", "", CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_ENUM, 0.0, 1.0, 0.0},
    {11, "Wide steps", "", CLAP_PARAM_IS_STEPPED, 0.0, 200.0, 0.0},
    {12, "From one", "", CLAP_PARAM_IS_STEPPED, 1.0, 4.0, 1.0},
    {13, "NaN min", "", 0, kNaN, 1.0, 0.0},
    {14, "Upside down", "", 0, 1.0, 0.0, 0.5},
    {15, "NaN default", "", 0, -1.0, 1.0, kNaN},
    {16, "High default", "", 0, 0.0, 1.0, 5.0},
    {17, "Meter", "", CLAP_PARAM_IS_READONLY, -60.0, 0.0, -60.0},
    {18, "Hidden", "", CLAP_PARAM_IS_HIDDEN, 0.0, 1.0, 0.0},
    {19, "Gain", "In", 0, 0.0, 1.0, 0.0},
    {20, "Gain", "Out", 0, 0.0, 1.0, 0.0},
};

// One plug-in instance. factory_create allocates it and returns the address of its plugin member,
// whose plugin_data points back here; plugin_destroy frees it. The host therefore owns it only
// through that destroy call.
struct Plug {
  clap_plugin_t plugin{};
  const Spec* spec = nullptr;
  const clap_host_t* host = nullptr;
  std::string log;
  std::string mode;
  std::vector<Param> params;
  // Runs parallel to params: values[i] is the current value of params[i]. This order is also the
  // layout of the saved state.
  std::vector<double> values;
  // Parameter changes queued by dravelin_fixture_control; the next process call sends them to the
  // host and empties the list.
  std::vector<std::pair<clap_id, double>> to_report;
  double level = -144.0;  // the gain's meter
  // Notes now down, counted by log_events from both note and MIDI events. The synths scale their
  // output by it.
  int held = 0;
  // A plain substring search, so the switches can be separated by anything. A new switch must not
  // contain the name of an existing one, or setting it would turn on both.
  bool has(const char* flag) const { return mode.find(flag) != std::string::npos; }
  // Passes its arguments on to a C variadic function, so each must be a type that printf formats
  // take: a const char*, not a std::string.
  template <class... A>
  void note(const char* f, A... a) {
    write_log(log, f, a...);
  }
};

// The instance created last, which dravelin_fixture_control acts on. Destroying that instance sets
// it to null; it does not fall back to an older one.
Plug* g_last = nullptr;

Plug* self(const clap_plugin_t* p) { return static_cast<Plug*>(p->plugin_data); }

// Converts decibels to a linear factor: 0 gives 1, and -6.0206 gives about 0.5. From -144 down the
// result is exact silence rather than a tiny factor.
double gain_of_db(double db) { return db <= -144.0 ? 0.0 : std::pow(10.0, db / 20.0); }

// Parameters.
const Param kMeter = {4, "Level", "", CLAP_PARAM_IS_READONLY, -144.0, 0.0, -144.0};
// The meter is not in params, so it has no slot in values; that is what keeps it out of the saved
// state and makes incoming events for its id have no effect.
bool has_meter(const Plug* s) { return s->spec->kind == Kind::Gain; }
uint32_t CLAP_ABI params_count(const clap_plugin_t* p) {
  return static_cast<uint32_t>(self(p)->params.size() + (has_meter(self(p)) ? 1 : 0));
}
// The meter sits just past the table: for the gain, indices 0 to 2 come from params, 3 is kMeter
// and 4 is refused.
bool CLAP_ABI params_info(const clap_plugin_t* p, uint32_t index, clap_param_info_t* info) {
  Plug* s = self(p);
  if (index >= s->params.size() + (has_meter(s) ? 1 : 0)) return false;
  const Param& q = index < s->params.size() ? s->params[index] : kMeter;
  info->id = q.id;
  info->flags = q.flags;
  // No cookie is needed, since incoming events are matched by id in param_index.
  info->cookie = nullptr;
  // snprintf cuts a long text to the size of the field and still ends it with a null character.
  std::snprintf(info->name, sizeof info->name, "%s", q.name);
  std::snprintf(info->module, sizeof info->module, "%s", q.module);
  info->min_value = q.min;
  info->max_value = q.max;
  info->default_value = q.def;
  return true;
}
// Returns the position in params and values, or -1 for an id the table lacks. The meter's id
// counts as unknown here, so callers that accept it must test for it first.
int param_index(Plug* s, clap_id id) {
  for (std::size_t i = 0; i < s->params.size(); ++i) {
    if (s->params[i].id == id) return static_cast<int>(i);
  }
  return -1;
}
bool CLAP_ABI params_value(const clap_plugin_t* p, clap_id id, double* value) {
  Plug* s = self(p);
  // Must come before the table lookup, which does not know the meter. The value is the level of
  // the last processed block, or -144 before the first.
  if (has_meter(s) && id == kMeter.id) {
    *value = s->level;
    return true;
  }
  const int i = param_index(s, id);
  if (i < 0) return false;
  *value = s->values[i];
  return true;
}
bool CLAP_ABI params_to_text(const clap_plugin_t* p, clap_id id, double value, char* out, uint32_t size) {
  static const char* const kModes[] = {"Clean", "Warm", "Hot"};
  // The range test keeps the index within the three names, and NaN fails it too. The cast drops
  // the fraction, so 1.9 reads "Warm".
  if (self(p)->spec->kind == Kind::Gain && id == 3 && value >= 0 && value <= 2) {
    std::snprintf(out, size, "%s", kModes[static_cast<int>(value)]);
    return true;
  }
  // Only the value 1 of "Pair" has a text. For 0 the call returns false, and the registry test
  // expects the host to list the choices as "0" and "Second".
  if (id == 10 && value == 1.0) {
    std::snprintf(out, size, "%s", "Second");
    return true;
  }
  return false;
}
bool CLAP_ABI params_from_text(const clap_plugin_t*, clap_id, const char*, double*) { return false; }
// Takes parameter values outside a process call. Other event types are skipped, and changes
// waiting in to_report stay there, since only plugin_process sends them. A null input list counts
// as empty.
void CLAP_ABI params_flush(const clap_plugin_t* p, const clap_input_events_t* in, const clap_output_events_t*) {
  Plug* s = self(p);
  for (uint32_t i = 0; in != nullptr && i < in->size(in); ++i) {
    const clap_event_header_t* h = in->get(in, i);
    if (h->type != CLAP_EVENT_PARAM_VALUE) continue;
    const auto* e = reinterpret_cast<const clap_event_param_value_t*>(h);
    s->note("flush param %u %g", e->param_id, e->value);
    // An id the table lacks is logged above but changes nothing.
    if (const int k = param_index(s, e->param_id); k >= 0) s->values[k] = e->value;
  }
}
const clap_plugin_params_t kParamsExt = {params_count,   params_info,      params_value,
                                         params_to_text, params_from_text, params_flush};

// Audio ports.
uint32_t CLAP_ABI ports_count(const clap_plugin_t* p, bool is_input) {
  Plug* s = self(p);
  // The synths have no audio input and one output. Wide claims 100 ports in each direction, and
  // no_out removes the output but leaves the input in place.
  switch (s->spec->kind) {
    case Kind::Synth:
    case Kind::SynthMidi: return is_input ? 0 : 1;
    case Kind::Wide: return 100;
    default:
      if (!is_input && s->has("no_out")) return 0;
      return 1;
  }
}
// Fills in a stereo main port first and then changes what Wide or the mono switch needs. The index
// is not checked, so it must be below ports_count.
bool CLAP_ABI ports_get(const clap_plugin_t* p, uint32_t index, bool is_input, clap_audio_port_info_t* info) {
  Plug* s = self(p);
  info->id = index;
  std::snprintf(info->name, sizeof info->name, "%s", is_input ? "in" : "out");
  info->flags = CLAP_AUDIO_PORT_IS_MAIN;
  info->channel_count = 2;
  info->port_type = CLAP_PORT_STEREO;
  // No port is paired for in-place work, so the host is told to use separate input and output
  // buffers.
  info->in_place_pair = CLAP_INVALID_ID;
  if (s->spec->kind == Kind::Wide) {
    // With 100 ports of 1,000 channels each, this adds up to 100,000 channels per direction. Only
    // port 3 is marked as main, the one plugin_process works on.
    info->channel_count = 1000;
    info->flags = index == 3 ? CLAP_AUDIO_PORT_IS_MAIN : 0;
  } else if (!is_input && s->has("mono")) {
    info->channel_count = 1;
    info->port_type = CLAP_PORT_MONO;
  }
  return true;
}
const clap_plugin_audio_ports_t kPortsExt = {ports_count, ports_get};

// Note ports.
uint32_t CLAP_ABI notes_count(const clap_plugin_t*, bool is_input) { return is_input ? 1 : 0; }
// There is one input port and no output port, so the index does not matter.
bool CLAP_ABI notes_get(const clap_plugin_t* p, uint32_t, bool is_input, clap_note_port_info_t* info) {
  if (!is_input) return false;
  info->id = 0;
  // Offering MIDI alone makes a host send this synth raw MIDI events, while the other synth
  // prefers CLAP note events. log_events counts held notes from either form.
  const bool midi_only = self(p)->spec->kind == Kind::SynthMidi;
  info->supported_dialects = midi_only ? CLAP_NOTE_DIALECT_MIDI : (CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI);
  info->preferred_dialect = midi_only ? CLAP_NOTE_DIALECT_MIDI : CLAP_NOTE_DIALECT_CLAP;
  std::snprintf(info->name, sizeof info->name, "%s", "notes");
  return true;
}
const clap_plugin_note_ports_t kNotesExt = {notes_count, notes_get};

// Latency.
uint32_t CLAP_ABI latency_get(const clap_plugin_t* p) { return self(p)->spec->kind == Kind::Gain ? 64 : 0; }
// The 64 samples are only reported; plugin_process does not delay the sound. The registry test
// expects the same number from the host's latency().
const clap_plugin_latency_t kLatencyExt = {latency_get};

// State: "DFX1" and the parameter values as doubles.
bool CLAP_ABI state_save(const clap_plugin_t* p, const clap_ostream_t* stream) {
  Plug* s = self(p);
  s->note("state save");
  std::string bytes = "DFX1";
  // Copies the doubles as they lie in memory, so the state has the byte order of the machine. The
  // gain's three values make 4 + 3 * 8 = 28 bytes, the synth's single one 12.
  bytes.append(reinterpret_cast<const char*>(s->values.data()), s->values.size() * sizeof(double));
  // Everything goes out in one write, and a stream that takes only part of it counts as a failed
  // save.
  return stream->write(stream, bytes.data(), bytes.size()) == static_cast<int64_t>(bytes.size());
}
// Reads the whole stream first and checks it before touching any value, so a refused state leaves
// the plug-in as it was.
bool CLAP_ABI state_load(const clap_plugin_t* p, const clap_istream_t* stream) {
  Plug* s = self(p);
  std::string bytes;
  char buffer[7];  // odd size: the host's stream is read in pieces
  // Ends at the end of the stream and on a read error alike, as both return no positive count; the
  // length check below then catches a state cut short. A 28-byte gain state needs at least four
  // reads.
  for (int64_t n; (n = stream->read(stream, buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
  const std::size_t want = 4 + s->values.size() * sizeof(double);
  s->note("state load %zu", bytes.size());
  if (bytes.size() != want || bytes.compare(0, 4, "DFX1") != 0) return false;
  // The doubles start at byte 4 of a character string and may be misaligned for their type, so
  // they are copied rather than read through a cast pointer.
  std::memcpy(s->values.data(), bytes.data() + 4, s->values.size() * sizeof(double));
  return true;
}
const clap_plugin_state_t kStateExt = {state_save, state_load};

// A floating editor that never opens a window.
bool CLAP_ABI gui_supported(const clap_plugin_t* p, const char* api, bool floating) {
  self(p)->note("gui is_api_supported %s %d", api, floating ? 1 : 0);
  // Accepts only a floating X11 window. Every query is logged first, so a test can see which
  // combinations the host tried.
  return !self(p)->has("no_x11") && std::strcmp(api, CLAP_WINDOW_API_X11) == 0 && floating;
}
// States no preference and leaves both output parameters unset, so a host cannot use them after
// this result.
bool CLAP_ABI gui_preferred(const clap_plugin_t*, const char**, bool*) { return false; }
bool CLAP_ABI gui_create(const clap_plugin_t* p, const char* api, bool floating) {
  self(p)->note("gui create %s %d", api, floating ? 1 : 0);
  return true;
}
void CLAP_ABI gui_destroy(const clap_plugin_t* p) { self(p)->note("gui destroy"); }
bool CLAP_ABI gui_scale(const clap_plugin_t* p, double scale) {
  self(p)->note("gui set_scale %g", scale);
  return true;
}
// The calls about size, embedding and transient windows all refuse: a floating editor without a
// real window has nothing to measure or attach.
bool CLAP_ABI gui_size(const clap_plugin_t*, uint32_t*, uint32_t*) { return false; }
bool CLAP_ABI gui_can_resize(const clap_plugin_t*) { return false; }
bool CLAP_ABI gui_hints(const clap_plugin_t*, clap_gui_resize_hints_t*) { return false; }
bool CLAP_ABI gui_adjust(const clap_plugin_t*, uint32_t*, uint32_t*) { return false; }
bool CLAP_ABI gui_set_size(const clap_plugin_t*, uint32_t, uint32_t) { return false; }
bool CLAP_ABI gui_parent(const clap_plugin_t*, const clap_window_t*) { return false; }
bool CLAP_ABI gui_transient(const clap_plugin_t*, const clap_window_t*) { return false; }
void CLAP_ABI gui_title(const clap_plugin_t* p, const char* title) { self(p)->note("gui title %s", title); }
bool CLAP_ABI gui_show(const clap_plugin_t* p) {
  self(p)->note("gui show");
  // With show_fails the call is still logged, and gui_create has already succeeded by then, so the
  // host has an editor to clean up.
  return !self(p)->has("show_fails");
}
bool CLAP_ABI gui_hide(const clap_plugin_t* p) {
  self(p)->note("gui hide");
  return true;
}
const clap_plugin_gui_t kGuiExt = {gui_supported, gui_preferred,  gui_create, gui_destroy, gui_scale,
                                   gui_size,      gui_can_resize, gui_hints,  gui_adjust,  gui_set_size,
                                   gui_parent,    gui_transient,  gui_title,  gui_show,    gui_hide};

// The answer depends on the kind and the mode switches, both fixed at creation, so it stays the
// same for the life of an instance. The tables returned are static and hold no instance data.
const void* CLAP_ABI plugin_extension(const clap_plugin_t* p, const char* id) {
  Plug* s = self(p);
  const bool synth = s->spec->kind == Kind::Synth || s->spec->kind == Kind::SynthMidi;
  if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &kParamsExt;
  if (std::strcmp(id, CLAP_EXT_AUDIO_PORTS) == 0) return &kPortsExt;
  if (std::strcmp(id, CLAP_EXT_LATENCY) == 0) return &kLatencyExt;
  if (std::strcmp(id, CLAP_EXT_NOTE_PORTS) == 0) return synth ? &kNotesExt : nullptr;
  // Only the gain and the synths can save their state; the odd plug-ins show the host one without
  // this extension.
  if (std::strcmp(id, CLAP_EXT_STATE) == 0) return (s->spec->kind == Kind::Gain || synth) ? &kStateExt : nullptr;
  if (std::strcmp(id, CLAP_EXT_GUI) == 0)
    return (s->spec->kind == Kind::Gain && !s->has("no_gui")) ? &kGuiExt : nullptr;
  return nullptr;
}

bool CLAP_ABI plugin_init(const clap_plugin_t* p) {
  Plug* s = self(p);
  // Logged before the wait, so a test can see that init has begun while the gate file still holds
  // it up.
  s->note("init");
  // A plug-in slow to start: init waits while the file named by
  // DRAVELIN_CLAP_FIXTURE_GATE stands (a minute at most).
  if (const std::string gate = env_text("DRAVELIN_CLAP_FIXTURE_GATE"); !gate.empty())
    for (int i = 0; i < 12000 && std::filesystem::exists(gate); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return s->spec->kind != Kind::InitFails;
}
// The line must be written before the delete, because the log path belongs to the instance. g_last
// is cleared so that a later control command finds no plug-in instead of freed memory.
void CLAP_ABI plugin_destroy(const clap_plugin_t* p) {
  Plug* s = self(p);
  s->note("destroy");
  if (g_last == s) g_last = nullptr;
  delete s;
}
// Records the rate and block sizes the host asked for, also when the call then fails.
bool CLAP_ABI plugin_activate(const clap_plugin_t* p, double rate, uint32_t min_frames, uint32_t max_frames) {
  Plug* s = self(p);
  s->note("activate %g %u %u", rate, min_frames, max_frames);
  return s->spec->kind != Kind::ActivateFails;
}
void CLAP_ABI plugin_deactivate(const clap_plugin_t* p) { self(p)->note("deactivate"); }
bool CLAP_ABI plugin_start(const clap_plugin_t* p) {
  self(p)->note("start_processing");
  return true;
}
void CLAP_ABI plugin_stop(const clap_plugin_t* p) { self(p)->note("stop_processing"); }
void CLAP_ABI plugin_reset(const clap_plugin_t* p) { self(p)->note("reset"); }
void CLAP_ABI plugin_main_thread(const clap_plugin_t* p) { self(p)->note("on_main_thread"); }

// Logs the events and applies them all at once. Their times are logged but not used: a change at
// time 64 already holds for the first frame of the block.
void log_events(Plug* s, const clap_process_t* proc) {
  const clap_input_events_t* in = proc->in_events;
  const uint32_t n = in->size(in);
  for (uint32_t i = 0; i < n; ++i) {
    const clap_event_header_t* h = in->get(in, i);
    if (h->type == CLAP_EVENT_PARAM_VALUE) {
      const auto* e = reinterpret_cast<const clap_event_param_value_t*>(h);
      s->note("event param %u %g time %u", e->param_id, e->value, h->time);
      const int k = param_index(s, e->param_id);
      // Events for the meter or any other id outside the table are logged and then ignored.
      if (k >= 0) s->values[k] = e->value;
    } else if (h->type == CLAP_EVENT_NOTE_ON || h->type == CLAP_EVENT_NOTE_OFF) {
      const auto* e = reinterpret_cast<const clap_event_note_t*>(h);
      s->note("event %s %d %g time %u", h->type == CLAP_EVENT_NOTE_ON ? "note_on" : "note_off", e->key, e->velocity,
              h->time);
      s->held += h->type == CLAP_EVENT_NOTE_ON ? 1 : -1;
    } else if (h->type == CLAP_EVENT_MIDI) {
      const auto* e = reinterpret_cast<const clap_event_midi_t*>(h);
      s->note("event midi %d %d %d time %u", e->data[0], e->data[1], e->data[2], h->time);
      // The mask removes the channel, so 0x93 counts as a note on just as 0x90 does.
      if ((e->data[0] & 0xF0) == 0x90 && e->data[2] > 0) ++s->held;
      if ((e->data[0] & 0xF0) == 0x80) --s->held;
    }
  }
}

// Null, but not known to be null where it is written through: the write
// faults at run time instead of being compiled into a trap.
volatile std::uintptr_t g_nowhere = 0;

clap_process_status CLAP_ABI plugin_process(const clap_plugin_t* p, const clap_process_t* proc) {
  Plug* s = self(p);
  // Comes before any logging, so the call that crashes leaves no "process" line behind.
  if (s->has("crash")) *reinterpret_cast<volatile int*>(g_nowhere) = 1;
  const uint32_t frames = proc->frames_count;
  if (!s->log.empty()) {
    // The casts here and below match %lld, which expects long long; a 64-bit integer type may be
    // plain long on the platform.
    s->note("process %u steady %lld", frames, static_cast<long long>(proc->steady_time));
    if (const clap_event_transport_t* t = proc->transport) {
      s->note("transport flags %u beats %lld seconds %lld tempo %g bar_start %lld bar %d tsig %u/%u", t->flags,
              static_cast<long long>(t->song_pos_beats), static_cast<long long>(t->song_pos_seconds), t->tempo,
              static_cast<long long>(t->bar_start), t->bar_number, t->tsig_num, t->tsig_denom);
    }
  }
  // Must run before the audio is made, so that the values and held notes that arrive with a block
  // are heard in it.
  log_events(s, proc);
  // The ids are not checked, so a test can report a parameter the plug-in does not have. Whether
  // the host accepts an event is not looked at; the list is cleared either way.
  for (const auto& [id, value] : s->to_report) {
    clap_event_param_value_t e{};
    e.header = {sizeof e, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
    e.param_id = id;
    // The -1 in this and the next three fields is CLAP's wildcard: the value belongs to the whole
    // plug-in, not to one note, port, channel or key.
    e.note_id = -1;
    e.port_index = -1;
    e.channel = -1;
    e.key = -1;
    e.value = value;
    proc->out_events->try_push(proc->out_events, &e.header);
  }
  s->to_report.clear();

  switch (s->spec->kind) {
    case Kind::Gain: {
      // Bypass at 0.5 or more replaces the gain by exactly 1 and leaves the rest of the path
      // unchanged, so the mono sum below still happens.
      const float g = s->values[1] >= 0.5 ? 1.0f : static_cast<float>(gain_of_db(s->values[0]));
      const clap_audio_buffer_t& in = proc->audio_inputs[0];
      // Runs at most once, as only the first output port is written. With no_out it does not run
      // at all, and audio_outputs[0] is not touched.
      for (uint32_t c = 0; c < proc->audio_outputs_count && c < 1; ++c) {
        const clap_audio_buffer_t& out = proc->audio_outputs[0];
        for (uint32_t ch = 0; ch < out.channel_count; ++ch) {
          // Output channels beyond the last input channel repeat that channel, so a one-channel
          // input feeds both sides of a stereo output. The input must have at least one channel.
          const float* src = in.data32[ch < in.channel_count ? ch : in.channel_count - 1];
          float* dst = out.data32[ch];
          if (out.channel_count == 1 && in.channel_count >= 2) {
            // The two channels are added without halving: 0.25 on each gives 0.5 at 0 dB.
            for (uint32_t i = 0; i < frames; ++i) dst[i] = (in.data32[0][i] + in.data32[1][i]) * g;
          } else {
            for (uint32_t i = 0; i < frames; ++i) dst[i] = src[i] * g;
          }
        }
      }
      // Measured on the output after the gain. Without an output port it stays 0 and the meter
      // reads -144.
      float peak = 0.0f;
      for (uint32_t ch = 0; proc->audio_outputs_count > 0 && ch < proc->audio_outputs[0].channel_count; ++ch)
        for (uint32_t i = 0; i < frames; ++i) peak = std::max(peak, std::fabs(proc->audio_outputs[0].data32[ch][i]));
      // The logarithm of 0 is minus infinity, so silence gets the floor directly. A peak of 0.5
      // gives about -6.02.
      s->level = peak > 0.0f ? std::max(20.0 * std::log10(peak), -144.0) : -144.0;
      // Sent with every block, even when the level has not changed. It carries time 0 like the
      // queued reports above, so the output events stay in time order.
      clap_event_param_value_t meter{};
      meter.header = {sizeof meter, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
      meter.param_id = kMeter.id;
      meter.note_id = -1;
      meter.port_index = -1;
      meter.channel = -1;
      meter.key = -1;
      meter.value = s->level;
      proc->out_events->try_push(proc->out_events, &meter.header);
      return CLAP_PROCESS_CONTINUE;
    }
    case Kind::Synth:
    case Kind::SynthMidi: {
      // A constant level instead of a tone, so a test can compute any sample: one held note at
      // volume 1 gives 0.1, and at the default 0.5 gives 0.05. With no note held the output is
      // zero.
      const float level = static_cast<float>(0.1 * s->held * s->values[0]);
      const clap_audio_buffer_t& out = proc->audio_outputs[0];
      for (uint32_t ch = 0; ch < out.channel_count; ++ch) {
        for (uint32_t i = 0; i < frames; ++i) out.data32[ch][i] = level;
      }
      return CLAP_PROCESS_CONTINUE;
    }
    // The events are already logged and the queued reports sent by now; the output buffers are
    // left as the host passed them.
    case Kind::ProcessError: return CLAP_PROCESS_ERROR;
    // The exception leaves through the CLAP call itself, so whoever calls process has to catch it.
    case Kind::Throws: throw std::runtime_error("a plug-in fault");
    case Kind::Wide: {
      // Port 3 is the one ports_get marks as main. The sign is flipped so that processed sound
      // differs from input merely passed through.
      const clap_audio_buffer_t& in = proc->audio_inputs[3];
      const clap_audio_buffer_t& out = proc->audio_outputs[3];
      s->note("wide ports %u/%u channels %u/%u", proc->audio_inputs_count, proc->audio_outputs_count, in.channel_count,
              out.channel_count);
      for (uint32_t ch = 0; ch < out.channel_count; ++ch) {
        for (uint32_t i = 0; i < frames; ++i) out.data32[ch][i] = -in.data32[ch][i];
      }
      return CLAP_PROCESS_CONTINUE;
    }
    // Reached by the kinds without sound of their own, such as Params; nothing is written to the
    // output.
    default: return CLAP_PROCESS_CONTINUE;
  }
}

uint32_t CLAP_ABI factory_count(const clap_plugin_factory_t*) { return sizeof kSpecs / sizeof kSpecs[0]; }
// An index past the end gives null. factory_count ignores its argument, so passing null to it here
// is fine.
const clap_plugin_descriptor_t* CLAP_ABI factory_descriptor(const clap_plugin_factory_t*, uint32_t index) {
  return index < factory_count(nullptr) ? &kSpecs[index].desc : nullptr;
}
// Builds the instance but does not call init, which is left to the host. An unknown id gives null
// without a log line. The environment is read once per instance, so later changes affect only
// plug-ins created after them.
const clap_plugin_t* CLAP_ABI factory_create(const clap_plugin_factory_t*, const clap_host_t* host, const char* id) {
  for (const Spec& spec : kSpecs) {
    if (std::strcmp(spec.desc.id, id) != 0) continue;
    Plug* s = new Plug();
    s->spec = &spec;
    s->host = host;
    s->log = env_text("DRAVELIN_CLAP_FIXTURE_LOG");
    s->mode = env_text("DRAVELIN_CLAP_FIXTURE_MODE");
    switch (spec.kind) {
      case Kind::Gain: s->params.assign(std::begin(kGainParams), std::end(kGainParams)); break;
      case Kind::Synth:
      case Kind::SynthMidi: s->params.assign(std::begin(kSynthParams), std::end(kSynthParams)); break;
      case Kind::Params: s->params.assign(std::begin(kOddParams), std::end(kOddParams)); break;
      default: break;
    }
    // Needs params to be filled already and keeps values the same length. A NaN default starts at
    // 0, while the 5 of "High default" is kept although it lies above the maximum.
    for (const Param& q : s->params) s->values.push_back(std::isfinite(q.def) ? q.def : 0.0);
    s->plugin.desc = &spec.desc;
    s->plugin.plugin_data = s;
    s->plugin.init = plugin_init;
    s->plugin.destroy = plugin_destroy;
    s->plugin.activate = plugin_activate;
    s->plugin.deactivate = plugin_deactivate;
    s->plugin.start_processing = plugin_start;
    s->plugin.stop_processing = plugin_stop;
    s->plugin.reset = plugin_reset;
    s->plugin.process = plugin_process;
    s->plugin.get_extension = plugin_extension;
    s->plugin.on_main_thread = plugin_main_thread;
    // Written before init runs, so a plug-in whose init fails still leaves one "create" line; the
    // registry test counts attempts by it.
    s->note("create %s host %s %s", id, host->name, host->version);
    g_last = s;
    return &s->plugin;
  }
  return nullptr;
}
const clap_plugin_factory_t kFactory = {factory_count, factory_descriptor, factory_create};

const void* CLAP_ABI entry_factory(const char* id) {
  return std::strcmp(id, CLAP_PLUGIN_FACTORY_ID) == 0 ? &kFactory : nullptr;
}

#elif FIXTURE_MODULE == 8

// Owns the id texts that the descriptors in g_descs point to, so it must not change once those are
// built.
std::vector<std::string> g_ids;
std::vector<clap_plugin_descriptor_t> g_descs;
uint32_t CLAP_ABI many_count(const clap_plugin_factory_t*) { return 2000; }
const clap_plugin_descriptor_t* CLAP_ABI many_descriptor(const clap_plugin_factory_t*, uint32_t index) {
  // Built on the first request and reused afterwards. All ids are stored before the first c_str()
  // is taken, and a descriptor's address is returned only after the list is full, so no pointer is
  // moved away.
  if (g_descs.empty()) {
    g_ids.reserve(2000);
    for (int i = 0; i < 2000; ++i) g_ids.push_back("dravelin.test.many." + std::to_string(i));
    for (int i = 0; i < 2000; ++i) {
      clap_plugin_descriptor_t d{};
      d.clap_version = CLAP_VERSION;
      d.id = g_ids[i].c_str();
      // One descriptor has no name; the registry test expects the host to show its id instead.
      d.name = i == 5 ? nullptr : "Many";
      g_descs.push_back(d);
    }
  }
  return index < g_descs.size() ? &g_descs[index] : nullptr;
}
// The descriptors can be listed, but none of them can be made into a plug-in.
const clap_plugin_t* CLAP_ABI many_create(const clap_plugin_factory_t*, const clap_host_t*, const char*) {
  return nullptr;
}
const clap_plugin_factory_t kFactory = {many_count, many_descriptor, many_create};
const void* CLAP_ABI entry_factory(const char*) { return &kFactory; }

#else

// Used by module 7 as its whole point: the entry works but offers no factory. Modules 4 and 10 do
// not refer to it, hence maybe_unused.
[[maybe_unused]] const void* CLAP_ABI entry_factory(const char*) { return nullptr; }

#endif

}  // namespace

#if FIXTURE_PLUGINS
// Drives the last created plug-in from a test: "closed", "request_show",
// "request_hide", "callback", "report <id> <value>".
extern "C" __attribute__((visibility("default"))) void dravelin_fixture_control(const char* command) {
  Plug* s = g_last;
  // Without a live plug-in every command is ignored.
  if (s == nullptr) return;
  const auto* gui = static_cast<const clap_host_gui_t*>(s->host->get_extension(s->host, CLAP_EXT_GUI));
  unsigned id = 0;
  double value = 0;
  if (std::strcmp(command, "closed") == 0) {
    // The flag says that the window is already gone, upon which CLAP expects the host to call the
    // plug-in's gui destroy.
    gui->closed(s->host, true);
  } else if (std::strcmp(command, "request_show") == 0) {
    gui->request_show(s->host);
  } else if (std::strcmp(command, "request_hide") == 0) {
    gui->request_hide(s->host);
  } else if (std::strcmp(command, "callback") == 0) {
    s->host->request_callback(s->host);
  } else if (std::sscanf(command, "report %u %lf", &id, &value) == 2) {
    // Only queued here; it reaches the host with the plug-in's next process call. For example,
    // "report 1 -6" announces -6 for parameter 1 without changing the plug-in's own value. A
    // command that matches nothing is ignored.
    s->to_report.emplace_back(id, value);
  }
}
#endif

#if FIXTURE_MODULE == 4
// Gives the module an exported symbol of another name, so it loads as a library but a search for
// clap_entry finds nothing.
extern "C" __attribute__((visibility("default"))) const int dravelin_not_clap = 1;
#elif FIXTURE_MODULE == 10
// An indirect symbol whose resolver answers null: dlsym finds it, returns
// null, and leaves nothing for dlerror.
extern "C" void (*dravelin_null_entry_resolver())() { return nullptr; }
// The asm label on the declaration makes the symbol appear as clap_entry, while the code keeps a
// different C++ name.
extern "C" __attribute__((visibility("default"), ifunc("dravelin_null_entry_resolver"))) void
dravelin_null_entry() __asm__("clap_entry");
#else
// The symbol a CLAP host looks up. Its version comes first, so a host can refuse modules 5 and 9
// by reading the data, before it calls any function of the module.
extern "C" __attribute__((visibility("default"))) const clap_plugin_entry_t clap_entry = {
#if FIXTURE_MODULE == 5
    {0, 3, 0},
#elif FIXTURE_MODULE == 9
    {2, 0, 0},
#else
    CLAP_VERSION_INIT,
#endif
    entry_init,
    entry_deinit,
    entry_factory};
#endif

/*
 * Turns constant ClassDef records into a loadable VST3 module. The factory looks up a requested
 * class id among those records and creates a Plug, which answers interface queries with the
 * addresses of its own table pointers; the functions in those tables step back from such an
 * address to the Plug. In a processing call the host's parameter changes are first folded into the
 * Plug's normalised values, then the class's render function, or a plain copy when it has none,
 * fills the outputs. State and controller calls read and write the same values array. Bits in the
 * ClassDef turn chosen calls into failures, and a component and its separate controller are two
 * Plugs that share just their ClassDef.
 */
#pragma once
// A small kit for the test plug-ins, written on the C rendering of the VST3
// interface (travesty) rather than on the host's own declarations, so that a
// slip in the host's interface cannot cancel out against the same slip here.
//
// One object type plays either role of a class: the component (with its
// audio processor, and its edit controller when the class is a single
// component) or a separate edit controller. Every call the host makes is
// appended as one line to the file named by DRAVELIN_VST3_FIXTURE_LOG, when
// that is set.
//
// A fixture source defines its classes (fixture_classes) and includes this
// header once.

#include <travesty/audio_processor.h>
#include <travesty/component.h>
#include <travesty/edit_controller.h>
#include <travesty/factory.h>
#include <travesty/host.h>
#include <travesty/message.h>

#include <pthread.h>

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

// C linkage keeps the entry point names unmangled, and default visibility keeps them exported
// under -fvisibility=hidden; a host looks them up by name.
#define FIXTURE_EXPORT extern "C" __attribute__((visibility("default")))

namespace fixture {

// ------------------------------------------------------------------- log

inline bool logging() {
  // The environment is read anew on every call, so nothing is cached. Callers use this to skip
  // work such as fetching the thread name when no log is wanted; an empty path counts as unset.
  const char* path = std::getenv("DRAVELIN_VST3_FIXTURE_LOG");
  return path && *path;
}

// Opens, appends and closes for each line, so lines already written survive a later crash of the
// host. A file that cannot be opened drops the line without telling the caller.
inline void flog(const char* who, const char* format, ...) {
  const char* path = std::getenv("DRAVELIN_VST3_FIXTURE_LOG");
  if (!path || !*path) return;
  // One buffer per thread: threads that log at the same time cannot overwrite each other's text,
  // and 64 KiB stay off the stack. Longer text is cut at 65535 characters.
  static thread_local char line[65536];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof(line), format, ap);
  va_end(ap);
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s %s\n", who, line);
    std::fclose(f);
  }
}

// The result points into a per-thread buffer, so it needs no freeing, but the next call on the
// same thread overwrites it.
inline const char* thread_name() {
  static thread_local char name[32];
  pthread_getname_np(pthread_self(), name, sizeof(name));
  return name;
}

// Widens byte by byte, which is right for ASCII; a multi-byte UTF-8 character would come out as
// several units. At most 127 units are copied so that the terminator fits, and null text gives an
// empty string.
inline void set_str128(v3_str_128 out, const char* text) {
  std::size_t i = 0;
  // The step through unsigned char stops sign extension: where char is signed, byte 0xE9 would
  // otherwise become 0xFFE9 instead of 0x00E9.
  for (; text && text[i] && i < 127; ++i) out[i] = int16_t(static_cast<unsigned char>(text[i]));
  out[i] = 0;
}

// An array parameter is really a pointer, so the size is taken from the type v3_tuid, not from an
// argument; sizeof(out) would give the size of a pointer.
inline void copy_tuid(v3_tuid out, const v3_tuid in) { std::memcpy(out, in, sizeof(v3_tuid)); }

// --------------------------------------------------------------- classes

struct Param {
  // The host's handle for the parameter. It need not equal the position in the table; find_param
  // translates between the two.
  uint32_t id;
  const char* title;
  const char* units;
  // 0 means continuous, 1 a toggle, and k gives k + 1 positions: 3 steps make the four choices 0,
  // 1, 2 and 3.
  int32_t steps;
  double def;  // normalised
  // Handed to the host unchanged in the parameter info; the kit itself does not act on these bits.
  int32_t flags;
  // Ignored for stepped parameters, whose plain value is the step number. On a log scale both must
  // be above zero, because the conversions use the ratio max / min.
  double min, max;  // plain range; log when `log` is set
  bool log;
  const char* const* labels;  // steps + 1 labels, or null
};

// Bits that can be combined in ClassDef::misbehaviour. They are tested inside the call concerned,
// mostly after it has been logged, so the log still shows that the host made the call.
enum Misbehaviour : unsigned {
  kNone = 0,
  kFailInit = 1 << 0,
  kFailSetup = 1 << 1,
  kFailActivate = 1 << 2,
  // The error is returned after parameters are applied and the block is logged, but before
  // rendering, so the output buffers stay as the host left them.
  kProcessError = 1 << 3,
  // Throws before parameters, note count or output are touched.
  kThrowInProcess = 1 << 4,
  // Both conversions between plain and normalised answer NaN for every parameter.
  kNanRanges = 1 << 5,
  kNoProcessor = 1 << 6,
  kFailControllerInit = 1 << 7,
  // Makes the query for a bus arrangement fail. The channel counts themselves come from the
  // ClassDef and are still reported through the bus info.
  kHugeBuses = 1 << 8,
  // Refuses a proposal unless the first bus of each direction present has the two-channel mask 3.
  kStereoOnly = 1 << 9,
  kRefuseArrangements = 1 << 10,
  kThrowInInit = 1 << 11,
};

// Declared ahead because the types refer to each other: Render takes a Plug, ClassDef holds a
// Render, and Plug points to its ClassDef.
struct Plug;
using Render = void (*)(Plug&, v3_process_data*);

// Constant description of one class. Plugs keep a pointer to it and read it throughout their life,
// so it must outlive them; static storage does that.
struct ClassDef {
  const char* log_name;
  v3_tuid cid;
  v3_tuid controller_cid;  // all zero: single component
  const char* name;
  const char* sub_categories;
  // The channel counts below apply to all buses of a direction; buses cannot differ in width.
  int32_t in_buses, out_buses;
  int32_t in_channels, out_channels;
  bool event_input;
  // Has param_count entries. The host sees all of them, but only the first 16 have a stored value
  // in a Plug.
  const Param* params;
  int32_t param_count;
  // Starting value only. It is copied into the Plug, where a render function may change it for
  // that instance.
  uint32_t latency;
  uint32_t tail;
  unsigned misbehaviour;
  // Null selects the pass-through copy in plug_process.
  Render render;
  // Controller numbers (0..129) mapped to parameter ids; -1 ends the list.
  const int32_t* midi_map;
};

// Defined by the fixture source.
int32_t fixture_class_count();
// The kit asks for indices from 0 to fixture_class_count() - 1 and uses the result without a null
// check.
const ClassDef* fixture_class(int32_t index);
const char* fixture_vendor();

inline bool is_zero(const v3_tuid id) {
  for (int i = 0; i < 16; ++i)
    if (id[i]) return false;
  return true;
}

// ---------------------------------------------------------------- object

struct ComponentTable {
  // The order of the groups is part of the binary interface: base interfaces come first, as in a
  // C++ vtable, and the host calls by slot. Swapping two groups would make it call the wrong
  // function.
  v3_funknown unknown;
  v3_plugin_base base;
  v3_component comp;
};
// No v3_plugin_base here, because the audio processor interface derives directly from FUnknown.
struct ProcessorTable {
  v3_funknown unknown;
  v3_audio_processor proc;
};
struct ControllerTable {
  v3_funknown unknown;
  v3_plugin_base base;
  v3_edit_controller ctrl;
};
struct MidiTable {
  v3_funknown unknown;
  v3_midi_mapping map;
};
struct ConnectionTable {
  v3_funknown unknown;
  v3_connection_point point;
};

// What the host holds as an interface pointer is the address of one of the first five fields. That
// field points to a function table, just as a C++ object begins with its vtable pointer.
struct Plug {
  const ComponentTable* comp_if;
  const ProcessorTable* proc_if;
  const ControllerTable* ctrl_if;
  const MidiTable* midi_if;
  const ConnectionTable* conn_if;
  // One count for all five interfaces: a reference taken through any of them keeps the whole
  // object alive.
  std::atomic<int> refs;
  const ClassDef* def;
  // Set once at creation; decides which interfaces plug_query hands out and which word the log
  // lines use.
  bool controller_role;
  bool active;
  // Normalised values, indexed by position in the parameter table, not by id. Code that turns an
  // id into an index must check that it is below 16.
  double values[16];
  // Holds a reference from a successful initialize until terminate.
  v3_funknown** host;
  // Holds its own reference, swapped in setComponentHandler. It is null until the host sets one,
  // so test it before calling.
  v3_component_handler** handler;
  // Kept without a reference. The kit just compares it on disconnect and does not call through it.
  v3_connection_point** peer;
  uint32_t latency;
  double sample_rate;
  int32_t max_block;
  // Notes on minus notes off, not below zero. Updated in plug_process before render runs, so
  // render sees the count including this block's events.
  int held;
};

// Subtracts the field's offset to get from an interface pointer to its Plug. With 8-byte pointers
// proc_if lies at offset 8, so the Plug starts 8 bytes earlier. A table must therefore use the
// helper for its own field; another one would land on a wrong address.
#define FIXTURE_PLUG_OF(self, member) reinterpret_cast<Plug*>(static_cast<char*>(self) - offsetof(Plug, member))
inline Plug* from_comp(void* s) { return FIXTURE_PLUG_OF(s, comp_if); }
inline Plug* from_proc(void* s) { return FIXTURE_PLUG_OF(s, proc_if); }
inline Plug* from_ctrl(void* s) { return FIXTURE_PLUG_OF(s, ctrl_if); }
inline Plug* from_midi(void* s) { return FIXTURE_PLUG_OF(s, midi_if); }
inline Plug* from_conn(void* s) { return FIXTURE_PLUG_OF(s, conn_if); }

inline const char* who(Plug* p) { return p->def->log_name; }
inline bool single(const Plug* p) { return is_zero(p->def->controller_cid); }
// A single component answers controller queries itself; a component with a separate controller
// class does not.
inline bool has_controller_iface(const Plug* p) { return p->controller_role || single(p); }

inline uint32_t plug_ref(Plug* p) { return uint32_t(++p->refs); }
inline uint32_t plug_unref(Plug* p) {
  // The count is taken from the atomic decrement itself. Reading refs again could see another
  // thread's change, or an object already deleted.
  const int left = --p->refs;
  if (left == 0) {
    // Logged before the delete, since both the name and the role are read from the object.
    flog(who(p), "%s freed", p->controller_role ? "controller" : "component");
    delete p;
  }
  return uint32_t(left);
}

// Which interfaces exist depends on the role and the ClassDef: component and processor for the
// component role, the controller for a separate controller or a single component, MIDI mapping
// only with a map, and connection points only for classes with a separate controller. The FUnknown
// query gives the same address each time for a given object, as identity comparison requires.
inline v3_result plug_query(Plug* p, const v3_tuid iid, void** obj) {
  void* out = nullptr;
  if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_plugin_base_iid))
    out = p->controller_role ? (void*)&p->ctrl_if : (void*)&p->comp_if;
  else if (!p->controller_role && v3_tuid_match(iid, v3_component_iid))
    out = &p->comp_if;
  else if (!p->controller_role && v3_tuid_match(iid, v3_audio_processor_iid) && !(p->def->misbehaviour & kNoProcessor))
    out = &p->proc_if;
  else if (has_controller_iface(p) && v3_tuid_match(iid, v3_edit_controller_iid))
    out = &p->ctrl_if;
  else if (has_controller_iface(p) && p->def->midi_map && v3_tuid_match(iid, v3_midi_mapping_iid))
    out = &p->midi_if;
  else if (!single(p) && v3_tuid_match(iid, v3_connection_point_iid))
    out = &p->conn_if;
  // A refused query takes no reference and clears the caller's pointer, so a stale value cannot be
  // mistaken for an interface.
  if (!out) {
    if (obj) *obj = nullptr;
    return V3_NO_INTERFACE;
  }
  // This reference belongs to the caller, who must release it.
  plug_ref(p);
  *obj = out;
  return V3_OK;
}

// ------------------------------------------------------------ parameters

inline const Param* find_param(Plug* p, uint32_t id, int* index = nullptr) {
  // Ids that run on from the first one are found at once.
  if (p->def->param_count > 0 && id >= p->def->params[0].id) {
    // Cannot wrap, because id is at least the first id here. With ids starting at 100, id 102
    // gives at = 2; the entry there must still carry id 102, otherwise the scan below decides.
    const uint32_t at = id - p->def->params[0].id;
    if (at < uint32_t(p->def->param_count) && p->def->params[at].id == id) {
      if (index) *index = int(at);
      return &p->def->params[at];
    }
  }
  // Reached for tables with gaps or unordered ids, and for ids that do not exist.
  for (int i = 0; i < p->def->param_count; ++i) {
    if (p->def->params[i].id == id) {
      if (index) *index = i;
      return &p->def->params[i];
    }
  }
  // On a miss *index is left unwritten, so callers must test the result before using it.
  return nullptr;
}

// Steps take precedence over the log flag. With 3 steps, 0.5 gives round(1.5) = 2. On a log scale
// from 20 to 20000, 0.5 gives 20 * sqrt(1000), about 632.5. On a linear scale from -60 to 12,
// 60/72 gives 0. Input outside 0..1 is not clamped.
inline double to_plain(const Param& q, double n) {
  if (q.steps > 0) return std::round(n * q.steps);
  if (q.log) return q.min * std::pow(q.max / q.min, n);
  return q.min + n * (q.max - q.min);
}

// The inverse of to_plain: step 2 of 3 gives 0.667, and 632.5 on the log scale from 20 to 20000
// gives about 0.5. Stepped values are not rounded here, and results are not clamped.
inline double to_normalised(const Param& q, double v) {
  if (q.steps > 0) return v / q.steps;
  if (q.log) return std::log(v / q.min) / std::log(q.max / q.min);
  return (v - q.min) / (q.max - q.min);
}

// 0 dB gives 1, -6 dB about 0.501. From -144 dB down the result is exactly zero, so the output is
// true silence rather than a tiny remainder.
inline double gain_of_db(double db) { return db <= -144.0 ? 0.0 : std::pow(10.0, db / 20.0); }

// -------------------------------------------------------------- streams

inline bool write_all(v3_bstream** s, const void* data, int32_t n) {
  // Starts at zero so that a stream which reports success without giving a count is treated as a
  // failure. A short write fails too.
  int32_t done = 0;
  return v3_cpp_obj(s)->write(s, const_cast<void*>(data), n, &done) == V3_OK && done == n;
}

// Succeeds only when all n bytes arrive. After a failure data may be partly filled, which is why
// callers read into a temporary.
inline bool read_all(v3_bstream** s, void* data, int32_t n) {
  int32_t done = 0;
  return v3_cpp_obj(s)->read(s, data, n, &done) == V3_OK && done == n;
}

// ------------------------------------------------------------ processing

inline void describe_params(v3_param_changes** changes, std::string& out) {
  // Unlike apply_params, this lists all points of a queue. A value of 0.75 for parameter 0 at
  // sample 32 is written as "0@32=0.750000;".
  if (!changes) return;
  const int32_t n = v3_cpp_obj(changes)->get_param_count(changes);
  for (int32_t i = 0; i < n; ++i) {
    v3_param_value_queue** q = v3_cpp_obj(changes)->get_param_data(changes, i);
    if (!q) continue;
    const int32_t points = v3_cpp_obj(q)->get_point_count(q);
    for (int32_t k = 0; k < points; ++k) {
      int32_t offset = 0;
      double value = 0;
      if (v3_cpp_obj(q)->get_point(q, k, &offset, &value) != V3_OK) continue;
      char buf[96];
      std::snprintf(buf, sizeof(buf), "%u@%d=%.6f;", v3_cpp_obj(q)->get_param_id(q), offset, value);
      out += buf;
    }
  }
}

// Takes just the last point of each queue and uses it for the whole block: with 0.2 at sample 0
// and 0.8 at sample 64, render sees 0.8 from the first sample. Unknown ids and positions from 16
// up are skipped.
inline void apply_params(Plug* p, v3_param_changes** changes) {
  if (!changes) return;
  const int32_t n = v3_cpp_obj(changes)->get_param_count(changes);
  for (int32_t i = 0; i < n; ++i) {
    v3_param_value_queue** q = v3_cpp_obj(changes)->get_param_data(changes, i);
    if (!q) continue;
    const int32_t points = v3_cpp_obj(q)->get_point_count(q);
    int32_t offset = 0;
    double value = 0;
    int index = 0;
    // The order of the tests matters: points > 0 keeps the point index from becoming -1, and index
    // means something only once find_param has succeeded.
    if (points > 0 && v3_cpp_obj(q)->get_point(q, points - 1, &offset, &value) == V3_OK &&
        find_param(p, v3_cpp_obj(q)->get_param_id(q), &index) && index < 16)
      p->values[index] = value;
  }
}

// Not just a description: it also updates the held-note count, so it must run once per block and
// not alongside the counting loop in plug_process.
inline void describe_events(Plug* p, v3_event_list** list, std::string& out) {
  if (!list) return;
  const int32_t n = int32_t(v3_cpp_obj(list)->get_event_count(list));
  for (int32_t i = 0; i < n; ++i) {
    v3_event e;
    // Fields the host leaves unset then print as zero instead of stack contents.
    std::memset(&e, 0, sizeof(e));
    if (v3_cpp_obj(list)->get_event(list, i, &e) != V3_OK) continue;
    char buf[96];
    if (e.type == V3_EVENT_NOTE_ON) {
      std::snprintf(buf, sizeof(buf), "on:%d@%d:%.4f;", e.note_on.pitch, e.sample_offset, e.note_on.velocity);
      ++p->held;
    } else if (e.type == V3_EVENT_NOTE_OFF) {
      std::snprintf(buf, sizeof(buf), "off:%d@%d;", e.note_off.pitch, e.sample_offset);
      // A note-off without a matching note-on must not push the count below zero.
      if (p->held > 0) --p->held;
    } else if (e.type == V3_EVENT_POLY_PRESSURE) {
      std::snprintf(buf, sizeof(buf), "pp:%d@%d:%.4f;", e.poly_pressure.pitch, e.sample_offset,
                    e.poly_pressure.pressure);
    } else {
      std::snprintf(buf, sizeof(buf), "type%u@%d;", unsigned(e.type), e.sample_offset);
    }
    out += buf;
  }
}

// The order is fixed: throw, apply parameters, log and count notes, return the error, render.
// Rendering therefore works with this block's values and notes.
inline v3_result plug_process(Plug* p, v3_process_data* d) {
  const unsigned bad = p->def->misbehaviour;
  if (bad & kThrowInProcess) throw std::runtime_error("fixture throws");
  apply_params(p, d->input_params);
  // Tests presence only. If the variable is set but empty, the text is still built and the notes
  // counted here, while flog writes nothing; either way one branch alone does the counting.
  if (std::getenv("DRAVELIN_VST3_FIXTURE_LOG")) {
    std::string params, events;
    describe_params(d->input_params, params);
    describe_events(p, d->input_events, events);
    // The host may pass no context; the fields then print as 0. A channel count of -1 marks a
    // direction without buses, as distinct from a bus with 0 channels.
    const v3_process_context* c = d->ctx;
    flog(who(p),
         "process n=%d ins=%d outs=%d inch=%d outch=%d ctx=%x rate=%g tempo=%g sig=%d/%d proj=%lld cont=%lld "
         "music=%g bar=%g params=%s events=%s",
         d->nframes, d->num_input_buses, d->num_output_buses, d->num_input_buses ? d->inputs[0].num_channels : -1,
         d->num_output_buses ? d->outputs[0].num_channels : -1, c ? c->state : 0u, c ? c->sample_rate : 0.0,
         c ? c->bpm : 0.0, c ? c->time_sig_numerator : 0, c ? c->time_sig_denom : 0,
         (long long)(c ? c->project_time_in_samples : 0), (long long)(c ? c->continuous_time_in_samples : 0),
         c ? c->project_time_quarters : 0.0, c ? c->bar_position_quarters : 0.0, params.c_str(), events.c_str());
  } else if (d->input_events) {
    // Keep the held-note count without logging.
    const int32_t n = int32_t(v3_cpp_obj(d->input_events)->get_event_count(d->input_events));
    // The same counting rules as in describe_events; change both together, or held notes would
    // depend on whether a log is written.
    for (int32_t i = 0; i < n; ++i) {
      v3_event e;
      if (v3_cpp_obj(d->input_events)->get_event(d->input_events, i, &e) != V3_OK) continue;
      if (e.type == V3_EVENT_NOTE_ON) ++p->held;
      if (e.type == V3_EVENT_NOTE_OFF && p->held > 0) --p->held;
    }
  }
  if (bad & kProcessError) return V3_INTERNAL_ERR + 1;
  if (p->def->render) {
    // Gets the Plug by reference because render may change it, for example its latency.
    p->def->render(*p, d);
  } else {
    // Copies bus to bus and channel to channel. An output channel without an input counterpart
    // gets silence: with mono in and stereo out, the right channel is zero.
    for (int32_t b = 0; b < d->num_output_buses; ++b)
      for (int32_t c = 0; c < d->outputs[b].num_channels; ++c) {
        float* out = d->outputs[b].channel_buffers_32[c];
        const bool have_in = b < d->num_input_buses && c < d->inputs[b].num_channels;
        for (int32_t i = 0; i < d->nframes; ++i) out[i] = have_in ? d->inputs[b].channel_buffers_32[c][i] : 0.0f;
      }
  }
  return V3_OK;
}

// ---------------------------------------------------------------- tables

inline const ComponentTable kComponentTable = {
    {
        [](void* s, const v3_tuid iid, void** obj) { return plug_query(from_comp(s), iid, obj); },
        [](void* s) { return plug_ref(from_comp(s)); },
        [](void* s) { return plug_unref(from_comp(s)); },
    },
    {
        [](void* s, v3_funknown** context) -> v3_result {
          Plug* p = from_comp(s);
          flog(who(p), "component initialize thread=%s", thread_name());
          if (p->def->misbehaviour & kThrowInInit) throw std::runtime_error("fixture throws");
          // Leaves before the context is stored, so after a failed initialize there is no
          // reference for terminate to release.
          if (p->def->misbehaviour & kFailInit) return V3_FALSE;
          p->host = context;
          if (context) v3_cpp_obj_ref(context);
          return V3_OK;
        },
        [](void* s) -> v3_result {
          Plug* p = from_comp(s);
          flog(who(p), "component terminate");
          if (p->host) v3_cpp_obj_unref(p->host);
          // Cleared so that a second terminate does not release the context again.
          p->host = nullptr;
          return V3_OK;
        },
    },
    {
        [](void* s, v3_tuid cid) -> v3_result {
          Plug* p = from_comp(s);
          // Tells the host that there is no separate controller class; it then asks this object
          // for the controller interface.
          if (single(p)) return V3_FALSE;
          copy_tuid(cid, p->def->controller_cid);
          return V3_OK;
        },
        [](void*, int32_t) -> v3_result { return V3_OK; },
        [](void* s, int32_t type, int32_t dir) -> int32_t {
          Plug* p = from_comp(s);
          // At most one event bus, and only on the input side. Every other media type is answered
          // with the audio bus counts.
          if (type == V3_EVENT) return dir == V3_INPUT && p->def->event_input ? 1 : 0;
          return dir == V3_INPUT ? p->def->in_buses : p->def->out_buses;
        },
        [](void* s, int32_t type, int32_t dir, int32_t idx, v3_bus_info* info) -> v3_result {
          Plug* p = from_comp(s);
          if (type != V3_AUDIO || !info) return V3_INVALID_ARG;
          // Fields not set below, such as the bus type and flags, reach the host as zero.
          std::memset(info, 0, sizeof(*info));
          info->media_type = type;
          info->direction = dir;
          info->channel_count = dir == V3_INPUT ? p->def->in_channels : p->def->out_channels;
          set_str128(info->bus_name, idx == 0 ? "Main" : "Aux");
          return V3_OK;
        },
        [](void*, v3_routing_info*, v3_routing_info*) -> v3_result { return V3_FALSE; },
        [](void* s, int32_t type, int32_t dir, int32_t idx, v3_bool state) -> v3_result {
          Plug* p = from_comp(s);
          flog(who(p), "activateBus type=%d dir=%d idx=%d state=%d", type, dir, idx, int(state));
          return V3_OK;
        },
        [](void* s, v3_bool state) -> v3_result {
          Plug* p = from_comp(s);
          flog(who(p), "setActive %d", int(state));
          // Only switching on can be refused; switching off succeeds, so the host can still shut
          // the plug-in down in order.
          if (state && (p->def->misbehaviour & kFailActivate)) return V3_FALSE;
          p->active = state != 0;
          return V3_OK;
        },
        [](void* s, v3_bstream** stream) -> v3_result {
          Plug* p = from_comp(s);
          // Read into a temporary first: if the stream is too short, the current values remain
          // whole.
          double v[16] = {};
          // The state is bare doubles in table order, without header or count: 7 parameters make
          // 56 bytes. Changing the table's order or length changes the format.
          const int32_t n = p->def->param_count < 16 ? p->def->param_count : 16;
          if (!read_all(stream, v, int32_t(sizeof(double)) * n)) {
            flog(who(p), "setState refused");
            return V3_FALSE;
          }
          std::memcpy(p->values, v, sizeof(double) * std::size_t(n));
          flog(who(p), "setState ok");
          return V3_OK;
        },
        [](void* s, v3_bstream** stream) -> v3_result {
          Plug* p = from_comp(s);
          // Must match the layout that setState and the controller's setComponentState read.
          const int32_t n = p->def->param_count < 16 ? p->def->param_count : 16;
          flog(who(p), "getState");
          return write_all(stream, p->values, int32_t(sizeof(double)) * n) ? V3_OK : V3_FALSE;
        },
    },
};

inline const ProcessorTable kProcessorTable = {
    {
        [](void* s, const v3_tuid iid, void** obj) { return plug_query(from_proc(s), iid, obj); },
        [](void* s) { return plug_ref(from_proc(s)); },
        [](void* s) { return plug_unref(from_proc(s)); },
    },
    {
        [](void* s, v3_speaker_arrangement* ins, int32_t n_in, v3_speaker_arrangement* outs,
           int32_t n_out) -> v3_result {
          Plug* p = from_proc(s);
          // A missing or empty list is logged as mask 0.
          const unsigned long long a = n_in > 0 && ins ? ins[0] : 0, b = n_out > 0 && outs ? outs[0] : 0;
          flog(who(p), "setBusArrangements in=%d:%llx out=%d:%llx", n_in, a, n_out, b);
          if (p->def->misbehaviour & kRefuseArrangements) return V3_FALSE;
          // Mask 3 has the two lowest speaker bits set, left and right. Just the first bus of each
          // direction is checked, and a direction without buses passes.
          if ((p->def->misbehaviour & kStereoOnly) && ((n_in > 0 && a != 3) || (n_out > 0 && b != 3))) return V3_FALSE;
          return V3_OK;
        },
        [](void* s, int32_t dir, int32_t idx, v3_speaker_arrangement* arr) -> v3_result {
          Plug* p = from_proc(s);
          if (p->def->misbehaviour & kHugeBuses) return V3_FALSE;
          const int32_t buses = dir == V3_INPUT ? p->def->in_buses : p->def->out_buses;
          if (idx < 0 || idx >= buses || !arr) return V3_INVALID_ARG;
          // The mask sets one bit per channel: 2 channels give 3, 6 give 0x3F. From 64 channels on
          // all bits are set, because shifting a 64-bit value by 64 is undefined.
          const int32_t ch = dir == V3_INPUT ? p->def->in_channels : p->def->out_channels;
          *arr = ch >= 64 ? ~0ull : ((1ull << ch) - 1);
          return V3_OK;
        },
        [](void*, int32_t size) -> v3_result { return size == V3_SAMPLE_32 ? V3_OK : V3_FALSE; },
        [](void* s) -> uint32_t { return from_proc(s)->latency; },
        [](void* s, v3_process_setup* setup) -> v3_result {
          Plug* p = from_proc(s);
          flog(who(p), "setupProcessing mode=%d size=%d max=%d rate=%g", setup->process_mode,
               setup->symbolic_sample_size, setup->max_block_size, setup->sample_rate);
          // A refused setup keeps the previous sample rate and block size.
          if (p->def->misbehaviour & kFailSetup) return V3_FALSE;
          p->sample_rate = setup->sample_rate;
          p->max_block = setup->max_block_size;
          return V3_OK;
        },
        [](void* s, v3_bool state) -> v3_result {
          flog(who(from_proc(s)), "setProcessing %d", int(state));
          return V3_OK;
        },
        [](void* s, v3_process_data* d) -> v3_result { return plug_process(from_proc(s), d); },
        [](void* s) -> uint32_t { return from_proc(s)->def->tail; },
    },
};

inline const ControllerTable kControllerTable = {
    {
        [](void* s, const v3_tuid iid, void** obj) { return plug_query(from_ctrl(s), iid, obj); },
        [](void* s) { return plug_ref(from_ctrl(s)); },
        [](void* s) { return plug_unref(from_ctrl(s)); },
    },
    {
        [](void* s, v3_funknown** context) -> v3_result {
          Plug* p = from_ctrl(s);
          flog(who(p), "controller initialize");
          if (p->def->misbehaviour & kFailControllerInit) return V3_FALSE;
          p->host = context;
          if (context) v3_cpp_obj_ref(context);
          return V3_OK;
        },
        [](void* s) -> v3_result {
          Plug* p = from_ctrl(s);
          flog(who(p), "controller terminate");
          if (p->host) v3_cpp_obj_unref(p->host);
          p->host = nullptr;
          return V3_OK;
        },
    },
    {
        [](void* s, v3_bstream** stream) -> v3_result {
          Plug* p = from_ctrl(s);
          double v[16] = {};
          const int32_t n = p->def->param_count < 16 ? p->def->param_count : 16;
          // This is how a separate controller, with its own values array, takes over the
          // component's values. A short read changes nothing and is still reported as success.
          if (read_all(stream, v, int32_t(sizeof(double)) * n))
            std::memcpy(p->values, v, sizeof(double) * std::size_t(n));
          flog(who(p), "setComponentState");
          return V3_OK;
        },
        [](void* s, v3_bstream** stream) -> v3_result {
          Plug* p = from_ctrl(s);
          char buf[16] = {};
          int32_t done = 0;
          // Reads at most 15 of 16 zeroed bytes, so buf stays terminated for the log. A short read
          // is fine, and the result code is not looked at.
          v3_cpp_obj(stream)->read(stream, buf, 15, &done);
          flog(who(p), "controller setState %s", buf);
          return V3_OK;
        },
        [](void* s, v3_bstream** stream) -> v3_result {
          Plug* p = from_ctrl(s);
          flog(who(p), "controller getState");
          // Nine characters without the terminating zero.
          return write_all(stream, "CTRLSTATE", 9) ? V3_OK : V3_FALSE;
        },
        [](void* s) -> int32_t { return from_ctrl(s)->def->param_count; },
        [](void* s, int32_t index, v3_param_info* info) -> v3_result {
          Plug* p = from_ctrl(s);
          // Parameters are listed by position here; the later calls use the id reported in the
          // info.
          if (index < 0 || index >= p->def->param_count || !info) return V3_INVALID_ARG;
          const Param& q = p->def->params[index];
          std::memset(info, 0, sizeof(*info));
          info->param_id = q.id;
          set_str128(info->title, q.title);
          set_str128(info->short_title, "short");
          set_str128(info->units, q.units);
          info->step_count = q.steps;
          info->default_normalised_value = q.def;
          info->flags = q.flags;
          return V3_OK;
        },
        [](void* s, v3_param_id id, double n, v3_str_128 out) -> v3_result {
          Plug* p = from_ctrl(s);
          const Param* q = find_param(p, id);
          // Without labels the host has to format the number itself.
          if (!q || !q->labels) return V3_FALSE;
          const int k = int(std::round(n * q->steps));
          // Keeps the lookup inside the steps + 1 labels. With 3 steps, 0.67 gives label 2, while
          // 1.2 gives 4 and is refused.
          if (k < 0 || k > q->steps) return V3_FALSE;
          set_str128(out, q->labels[k]);
          return V3_OK;
        },
        [](void*, v3_param_id, int16_t*, double*) -> v3_result { return V3_FALSE; },
        [](void* s, v3_param_id id, double n) -> double {
          Plug* p = from_ctrl(s);
          // Checked first so that the thread name is not fetched when no log is written.
          if (logging()) flog(who(p), "normalizedParamToPlain %u thread=%s", id, thread_name());
          const Param* q = find_param(p, id);
          if (!q || (p->def->misbehaviour & kNanRanges)) return NAN;
          return to_plain(*q, n);
        },
        [](void* s, v3_param_id id, double v) -> double {
          Plug* p = from_ctrl(s);
          if (logging()) flog(who(p), "plainParamToNormalized %u thread=%s", id, thread_name());
          const Param* q = find_param(p, id);
          if (!q || (p->def->misbehaviour & kNanRanges)) return NAN;
          return to_normalised(*q, v);
        },
        [](void* s, v3_param_id id) -> double {
          Plug* p = from_ctrl(s);
          int index = 0;
          // Unknown ids and parameters without a stored value read as 0.
          if (!find_param(p, id, &index) || index >= 16) return 0.0;
          return p->values[index];
        },
        [](void* s, v3_param_id id, double n) -> v3_result {
          Plug* p = from_ctrl(s);
          flog(who(p), "setParamNormalized %u %.6f", id, n);
          int index = 0;
          if (!find_param(p, id, &index) || index >= 16) return V3_FALSE;
          // Stored as given, without clamping or rounding to a step. In a single component render
          // reads this same array; in a separate controller it changes the controller's copy
          // alone.
          p->values[index] = n;
          return V3_OK;
        },
        [](void* s, v3_component_handler** h) -> v3_result {
          Plug* p = from_ctrl(s);
          flog(who(p), "setComponentHandler %s", h ? "set" : "null");
          // The new handler is referenced before the old one is released. If both are the same
          // object, the reverse order could free it in between. Null simply clears the handler.
          if (h) v3_cpp_obj_ref(h);
          if (p->handler) v3_cpp_obj_unref(p->handler);
          p->handler = h;
          return V3_OK;
        },
        [](void* s, const char*) -> v3_plugin_view** {
          flog(who(from_ctrl(s)), "createView");
          return nullptr;
        },
    },
};

inline const MidiTable kMidiTable = {
    {
        [](void* s, const v3_tuid iid, void** obj) { return plug_query(from_midi(s), iid, obj); },
        [](void* s) { return plug_ref(from_midi(s)); },
        [](void* s) { return plug_unref(from_midi(s)); },
    },
    {
        [](void* s, int32_t bus, int16_t channel, int16_t cc, v3_param_id* id) -> v3_result {
          Plug* p = from_midi(s);
          // Only the first channel of the first bus has a mapping.
          if (bus != 0 || channel != 0) return V3_FALSE;
          // Walks pairs of controller number and parameter id up to a negative number. With {1, 5,
          // 64, 6, -1}, controller 64 is found in the second pair and gives id 6.
          for (const int32_t* m = p->def->midi_map; m && m[0] >= 0; m += 2) {
            if (m[0] == cc) {
              *id = v3_param_id(m[1]);
              return V3_OK;
            }
          }
          return V3_FALSE;
        },
    },
};

inline const ConnectionTable kConnectionTable = {
    {
        [](void* s, const v3_tuid iid, void** obj) { return plug_query(from_conn(s), iid, obj); },
        [](void* s) { return plug_ref(from_conn(s)); },
        [](void* s) { return plug_unref(from_conn(s)); },
    },
    {
        [](void* s, v3_connection_point** other) -> v3_result {
          Plug* p = from_conn(s);
          flog(who(p), "%s connect", p->controller_role ? "controller" : "component");
          p->peer = other;
          return V3_OK;
        },
        [](void* s, v3_connection_point** other) -> v3_result {
          Plug* p = from_conn(s);
          // Logged before peer is cleared, since the comparison needs the old pointer.
          flog(who(p), "%s disconnect %s", p->controller_role ? "controller" : "component",
               other == p->peer ? "peer" : "stranger");
          p->peer = nullptr;
          return V3_OK;
        },
        [](void*, v3_message**) -> v3_result { return V3_OK; },
    },
};

// The new object starts with one reference, which belongs to the caller.
inline Plug* new_plug(const ClassDef* def, bool controller_role) {
  // The empty parentheses zero the object first, so values beyond the class's parameters start at
  // 0.
  Plug* p = new Plug();
  // All five pointers are set whatever the role; plug_query alone decides which of them the host
  // can reach.
  p->comp_if = &kComponentTable;
  p->proc_if = &kProcessorTable;
  p->ctrl_if = &kControllerTable;
  p->midi_if = &kMidiTable;
  p->conn_if = &kConnectionTable;
  p->refs = 1;
  p->def = def;
  p->controller_role = controller_role;
  p->active = false;
  for (int i = 0; i < def->param_count && i < 16; ++i) p->values[i] = def->params[i].def;
  p->host = nullptr;
  p->handler = nullptr;
  p->peer = nullptr;
  p->latency = def->latency;
  p->sample_rate = 0;
  p->max_block = 0;
  p->held = 0;
  return p;
}

// --------------------------------------------------------------- factory

struct FactoryTable {
  // As in the other tables, the older interface comes first, so a host that knows just the first
  // version can use the same pointer.
  v3_funknown unknown;
  v3_plugin_factory v1;
  v3_plugin_factory_2 v2;
};

inline void fill_class_info(const ClassDef* d, bool controller, v3_class_info_2* info) {
  std::memset(info, 0, sizeof(*info));
  copy_tuid(info->class_id, controller ? d->controller_cid : d->cid);
  // The largest 32-bit signed number, VST3's value for a class that may be created any number of
  // times.
  info->cardinality = 0x7FFFFFFF;
  std::snprintf(info->category, sizeof(info->category), "%s",
                controller ? "Component Controller Class" : "Audio Module Class");
  std::snprintf(info->name, sizeof(info->name), "%s", d->name);
  std::snprintf(info->sub_categories, sizeof(info->sub_categories), "%s", d->sub_categories);
  std::snprintf(info->version, sizeof(info->version), "1.0.0");
  std::snprintf(info->sdk_version, sizeof(info->sdk_version), "VST 3.7.0");
}

// Classes and controller classes in one index space: class i at 2i, its
// controller (when separate) at 2i + 1.
inline bool class_at(int32_t index, v3_class_info_2* info) {
  const int32_t n = fixture_class_count();
  // With one class, indices 0 and 1 are valid, and 1 is a padding slot when that class is a single
  // component.
  if (index < 0 || index >= 2 * n) return false;
  const ClassDef* d = fixture_class(index / 2);
  const bool controller = index % 2 == 1;
  if (controller && is_zero(d->controller_cid)) {
    // Padding slot: a class the host must ignore.
    std::memset(info, 0, sizeof(*info));
    std::snprintf(info->category, sizeof(info->category), "Plugin Compatibility Class");
    std::snprintf(info->name, sizeof(info->name), "compat");
    return true;
  }
  fill_class_info(d, controller, info);
  return true;
}

// Counts references to the one static factory object. Inline, so including the header does not
// create a second definition.
inline std::atomic<int> g_factory_refs{0};

inline const FactoryTable kFactoryTable = {
    {
        [](void* s, const v3_tuid iid, void** obj) -> v3_result {
          if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_plugin_factory_iid) ||
              v3_tuid_match(iid, v3_plugin_factory_2_iid)) {
            // One table serves all three interfaces, so the same pointer is returned for each.
            ++g_factory_refs;
            *obj = s;
            return V3_OK;
          }
          *obj = nullptr;
          return V3_NO_INTERFACE;
        },
        [](void*) -> uint32_t { return uint32_t(++g_factory_refs); },
        [](void*) -> uint32_t {
          const int left = --g_factory_refs;
          // Nothing is freed at zero, since the factory is static; the line just shows that the
          // host gave back all its references.
          if (left == 0) flog("factory", "released");
          return uint32_t(left);
        },
    },
    {
        [](void*, v3_factory_info* info) -> v3_result {
          std::memset(info, 0, sizeof(*info));
          std::snprintf(info->vendor, sizeof(info->vendor), "%s", fixture_vendor());
          return V3_OK;
        },
        [](void*) -> int32_t { return 2 * fixture_class_count(); },
        [](void*, int32_t index, v3_class_info* info) -> v3_result {
          // Built from the fuller record, so both versions of the info agree on id, category and
          // name.
          v3_class_info_2 full;
          if (!class_at(index, &full)) return V3_FALSE;
          std::memset(info, 0, sizeof(*info));
          copy_tuid(info->class_id, full.class_id);
          info->cardinality = full.cardinality;
          std::memcpy(info->category, full.category, sizeof(info->category));
          std::memcpy(info->name, full.name, sizeof(info->name));
          return V3_OK;
        },
        [](void*, const v3_tuid cid, const v3_tuid iid, void** obj) -> v3_result {
          for (int32_t i = 0; i < fixture_class_count(); ++i) {
            const ClassDef* d = fixture_class(i);
            const bool as_component = v3_tuid_match(cid, d->cid);
            // The zero test keeps a class without a separate controller from being created in the
            // controller role.
            const bool as_controller = !is_zero(d->controller_cid) && v3_tuid_match(cid, d->controller_cid);
            if (!as_component && !as_controller) continue;
            Plug* p = new_plug(d, as_controller);
            flog(d->log_name, "create %s", as_controller ? "controller" : "component");
            const v3_result r = plug_query(p, iid, obj);
            // Drops the creator's reference. After a successful query the host's is left, so the
            // count is 1; after a failed one it reaches 0 and the Plug is deleted here.
            plug_unref(p);
            return r;
          }
          *obj = nullptr;
          return V3_NO_INTERFACE;
        },
    },
    {
        [](void*, int32_t index, v3_class_info_2* info) -> v3_result {
          return class_at(index, info) ? V3_OK : V3_FALSE;
        },
    },
};

// Has the shape of an interface object: a single pointer to a function table, whose address is
// what the host receives.
struct FactoryObject {
  const FactoryTable* table;
};
inline FactoryObject g_factory{&kFactoryTable};

inline void* factory() {
  // GetPluginFactory hands the host a reference of its own, which it later releases.
  ++g_factory_refs;
  return &g_factory;
}

}  // namespace fixture

// The module's entry points, logged with the thread they run on.
#define FIXTURE_MODULE_ENTRY_POINTS(name)                                 \
  FIXTURE_EXPORT bool ModuleEntry(void*) {                                \
    fixture::flog(name, "ModuleEntry thread=%s", fixture::thread_name()); \
    return true;                                                          \
  }                                                                       \
  FIXTURE_EXPORT bool ModuleExit() {                                      \
    fixture::flog(name, "ModuleExit thread=%s", fixture::thread_name());  \
    return true;                                                          \
  }                                                                       \
  FIXTURE_EXPORT void* GetPluginFactory() { return fixture::factory(); }

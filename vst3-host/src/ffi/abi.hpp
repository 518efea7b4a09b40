/*
 * Lays out the function tables, records and constants that pass between host and plug-in, and
 * supplies the helpers that call through them. A call fetches the table with vt, passes the object
 * again as first argument and runs inside guarded, which turns an escaping exception into a
 * failure value picked by the caller. The helpers add_ref, release and query work on any of the
 * interfaces because their tables begin with the three FUnknown slots. Field order and slot order
 * are the contract: the size checks notice a member added or lost, but not two members of equal
 * size that trade places.
 */
#pragma once
// The binary interface of VST3 plug-ins as this host uses it on Linux/x86-64:
// the interfaces are tables of C-callable functions whose first argument is
// the object, an interface pointer is the address of a pointer to its table,
// and interface identifiers are 16 bytes, each of their four 32-bit words
// stored most significant byte first.
//
// Only the interfaces, records and constants the host calls or hands out are
// declared. Sizes and offsets are checked below and, in the tests, against an
// independent C rendering of the same interface.

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <type_traits>

namespace dravelin::vst3_host::abi {

using tresult = std::int32_t;
using TBool = std::uint8_t;
using ParamID = std::uint32_t;
using ParamValue = double;
using SpeakerArrangement = std::uint64_t;
using char16 = char16_t;
using String128 = char16[128];
using TUID = std::uint8_t[16];
using Iid = std::array<std::uint8_t, 16>;

// Success and "true" share the value 0, so a test against kResultOk also accepts a plug-in's yes
// to a question, while kResultFalse is 1 and counts as a failure in such a test.
inline constexpr tresult kResultOk = 0;
inline constexpr tresult kResultTrue = 0;
inline constexpr tresult kResultFalse = 1;
inline constexpr tresult kInvalidArgument = 2;
inline constexpr tresult kNotImplemented = 3;
inline constexpr tresult kInternalError = 4;
inline constexpr tresult kNoInterface = -1;

// An identifier from its four words as the standard writes them.
constexpr Iid make_iid(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) noexcept {
  // The words are written out by shifting, so the result does not depend on the machine's byte
  // order. The word 0x22888DDB becomes the bytes 22 88 8D DB.
  Iid out{};
  const std::uint32_t words[4] = {a, b, c, d};
  // Word w fills bytes 4w to 4w+3, with shifts of 24, 16, 8 and 0. For w = 2 and i = 0 the top
  // byte of c lands in out[8].
  for (int w = 0; w < 4; ++w)
    for (int i = 0; i < 4; ++i) out[std::size_t(w * 4 + i)] = std::uint8_t(words[w] >> (24 - 8 * i));
  return out;
}

// Plug-ins compare these identifiers byte for byte. A single wrong digit does not fail to compile;
// it makes queryInterface or createInstance answer that the interface is missing.
inline constexpr Iid kFUnknownIid = make_iid(0x00000000, 0x00000000, 0xC0000000, 0x00000046);
inline constexpr Iid kIPluginBaseIid = make_iid(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);
inline constexpr Iid kIPluginFactoryIid = make_iid(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);
inline constexpr Iid kIPluginFactory2Iid = make_iid(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);
inline constexpr Iid kIComponentIid = make_iid(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);
inline constexpr Iid kIAudioProcessorIid = make_iid(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);
inline constexpr Iid kIEditControllerIid = make_iid(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);
inline constexpr Iid kIMidiMappingIid = make_iid(0xDF0FF9F7, 0x49B74669, 0xB63AB732, 0x7ADBF5E5);
inline constexpr Iid kIConnectionPointIid = make_iid(0x70A4156F, 0x6E6E4026, 0x989148BF, 0xAA60D8D1);
inline constexpr Iid kIHostApplicationIid = make_iid(0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5);
inline constexpr Iid kIComponentHandlerIid = make_iid(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);
inline constexpr Iid kIParameterChangesIid = make_iid(0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D);
inline constexpr Iid kIParamValueQueueIid = make_iid(0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA);
inline constexpr Iid kIEventListIid = make_iid(0x3A2C4214, 0x346349FE, 0xB2C4F397, 0xB9695A44);
inline constexpr Iid kIBStreamIid = make_iid(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);

// The pointer a must lead to 16 readable bytes, since its type carries no length. A null pointer
// equals no identifier.
inline bool iid_equal(const std::uint8_t* a, const Iid& b) noexcept {
  if (!a) return false;
  for (std::size_t i = 0; i < 16; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// Media types, bus directions, sample sizes, process modes.
inline constexpr std::int32_t kAudio = 0;
// Media types and directions overlap in value and are both passed as plain 32-bit integers, so the
// compiler does not notice swapped arguments. The bus calls take the media type first and the
// direction second.
inline constexpr std::int32_t kEvent = 1;
inline constexpr std::int32_t kInput = 0;
inline constexpr std::int32_t kOutput = 1;
inline constexpr std::int32_t kSample32 = 0;
inline constexpr std::int32_t kRealtime = 0;
inline constexpr std::int32_t kIBSeekSet = 0;
inline constexpr std::int32_t kIBSeekCur = 1;
inline constexpr std::int32_t kIBSeekEnd = 2;

// An arrangement is a bit set with one bit per speaker, so its number of set bits is its channel
// count: 0x80000 has one bit and is mono, 3 has two bits and is stereo.
inline constexpr SpeakerArrangement kSpeakerM = 0x80000;
inline constexpr SpeakerArrangement kStereo = 3;

// A bit in the flags of restartComponent, which may arrive together with others, so it has to be
// tested with a mask and not by equality.
inline constexpr std::int32_t kLatencyChanged = 8;

// Parameter flags.
inline constexpr std::int32_t kParamIsReadOnly = 0x2;
// These are bits of ParameterInfo::flags and can be combined: 0x12 is a parameter that is both
// read-only and hidden.
inline constexpr std::int32_t kParamIsHidden = 0x10;
inline constexpr std::int32_t kParamIsBypass = 0x10000;

// Process context state bits.
inline constexpr std::uint32_t kPlaying = 1u << 1;
// The "valid" bits tell the plug-in which fields of ProcessContext it may read; a field filled in
// without its bit is ignored. Tempo and time signature together give 0x2400.
inline constexpr std::uint32_t kRecording = 1u << 3;
inline constexpr std::uint32_t kProjectTimeMusicValid = 1u << 9;
inline constexpr std::uint32_t kTempoValid = 1u << 10;
inline constexpr std::uint32_t kBarPositionValid = 1u << 11;
inline constexpr std::uint32_t kTimeSigValid = 1u << 13;
inline constexpr std::uint32_t kContTimeValid = 1u << 17;

// Event types and flags.
inline constexpr std::uint16_t kNoteOnEvent = 0;
// The event type decides which member of the union in Event is read, so type and member must be
// set together.
inline constexpr std::uint16_t kNoteOffEvent = 1;
inline constexpr std::uint16_t kPolyPressureEvent = 3;
inline constexpr std::uint16_t kIsLive = 1;

// ---------------------------------------------------------------- records

struct PFactoryInfo {
  // The texts are fixed arrays of 8-bit characters filled in by the plug-in. The members add up to
  // 64 + 256 + 128 + 4 = 452 bytes with no padding.
  char vendor[64];
  char url[256];
  char email[128];
  std::int32_t flags;
};

// Filled in by getClassInfo. PClassInfo2 begins with these same members, 116 bytes of them, and
// adds the vendor, version and sub-category texts.
struct PClassInfo {
  TUID cid;
  std::int32_t cardinality;
  char category[32];
  char name[64];
};

// Filled in by getClassInfo2, which a factory has only when it answers for kIPluginFactory2Iid.
// The size is 116 + 4 + 128 + 3 * 64 = 440 bytes.
struct PClassInfo2 {
  TUID cid;
  std::int32_t cardinality;
  char category[32];
  char name[64];
  std::uint32_t classFlags;
  char subCategories[128];
  char vendor[64];
  char version[64];
  char sdkVersion[64];
};

// The name takes 256 bytes, as its units are two bytes wide, which gives 12 + 256 + 8 = 276 in
// total.
struct BusInfo {
  std::int32_t mediaType;
  std::int32_t direction;
  std::int32_t channelCount;
  String128 name;
  std::int32_t busType;
  std::uint32_t flags;
};

// The id names the parameter in later calls; the index used to fetch this record does not. The id
// and three 256-byte texts end at 772, stepCount fills up to 776, and the double after it is
// aligned without padding.
struct ParameterInfo {
  ParamID id;
  String128 title;
  String128 shortTitle;
  String128 units;
  // Zero means a continuous parameter. Otherwise it is the number of steps, one less than the
  // number of values: 1 is a switch with two states.
  std::int32_t stepCount;
  ParamValue defaultNormalizedValue;
  std::int32_t unitId;
  std::int32_t flags;
};

// Four bytes of padding follow the three integers so that sampleRate starts at offset 16, which
// makes the record 24 bytes.
struct ProcessSetup {
  std::int32_t processMode;
  std::int32_t symbolicSampleSize;
  std::int32_t maxSamplesPerBlock;
  double sampleRate;
};

struct Chord {
  std::uint8_t keyNote;
  std::uint8_t rootNote;
  std::int16_t chordMask;
};

struct FrameRate {
  std::uint32_t framesPerSecond;
  std::uint32_t flags;
};

// Shared with the plug-in for the length of a process call. Four bytes of padding follow state,
// and four more at the end round the record up to 112 bytes.
struct ProcessContext {
  std::uint32_t state;
  double sampleRate;
  std::int64_t projectTimeSamples;
  std::int64_t systemTime;
  std::int64_t continousTimeSamples;
  double projectTimeMusic;
  double barPositionMusic;
  double cycleStartMusic;
  double cycleEndMusic;
  double tempo;
  std::int32_t timeSigNumerator;
  std::int32_t timeSigDenominator;
  Chord chord;
  std::int32_t smpteOffsetSubframes;
  FrameRate frameRate;
  std::int32_t samplesToNextClock;
};

// One bus of a block. Padding after numChannels puts silenceFlags at offset 8, and bit n of those
// flags declares channel n silent.
struct AudioBusBuffers {
  std::int32_t numChannels;
  std::uint64_t silenceFlags;
  // Points to numChannels pointers, one per channel, each leading to the block's samples. The host
  // owns both levels and must keep them alive until process returns.
  float** channelBuffers32;
};

struct NoteOnEvent {
  std::int16_t channel;
  std::int16_t pitch;
  float tuning;
  float velocity;
  std::int32_t length;
  std::int32_t noteId;
};

// Tuning comes last here but third in NoteOnEvent. Positional initialisers for the two records are
// therefore not interchangeable, and a mix-up can still compile.
struct NoteOffEvent {
  std::int16_t channel;
  std::int16_t pitch;
  float velocity;
  std::int32_t noteId;
  float tuning;
};

struct PolyPressureEvent {
  std::int16_t channel;
  std::int16_t pitch;
  float pressure;
  std::int32_t noteId;
};

// The members before the union end at offset 20. The pointer inside the union raises its alignment
// to 8, so it starts at 24 and the record takes 48 bytes.
struct Event {
  std::int32_t busIndex;
  std::int32_t sampleOffset;
  double ppqPosition;
  std::uint16_t flags;
  std::uint16_t type;
  union {
    NoteOnEvent noteOn;
    NoteOffEvent noteOff;
    PolyPressureEvent polyPressure;
    // The largest members of the standard's union hold a pointer.
    struct {
      std::uint32_t size;
      std::uint32_t type;
      const std::uint8_t* bytes;
    } data;
    // States the union's size of 24 bytes outright, so the record keeps its size even though the
    // host uses smaller members.
    std::uint8_t raw[24];
  };
};

struct IParameterChanges;
struct IEventList;

// What one process call works on. The plug-in borrows everything pointed to here, and numSamples
// must not exceed the maxSamplesPerBlock given to setupProcessing.
struct ProcessData {
  std::int32_t processMode;
  std::int32_t symbolicSampleSize;
  std::int32_t numSamples;
  std::int32_t numInputs;
  std::int32_t numOutputs;
  AudioBusBuffers* inputs;
  AudioBusBuffers* outputs;
  IParameterChanges* inputParameterChanges;
  IParameterChanges* outputParameterChanges;
  IEventList* inputEvents;
  IEventList* outputEvents;
  ProcessContext* processContext;
};

// ------------------------------------------------------------- interfaces
//
// Each interface is an object whose first word points at its table; the
// tables repeat the slots of the interfaces they extend at their front.

struct FUnknownVtbl {
  // On success obj receives a reference that the caller must release. The identifier is passed as
  // a bare pointer to 16 bytes.
  tresult (*queryInterface)(void* self, const std::uint8_t* iid, void** obj);
  std::uint32_t (*addRef)(void* self);
  std::uint32_t (*release)(void* self);
};

template <class Vtbl>
struct Interface {
  // The sole data member, so the address of the object is also the address of its table pointer,
  // as the binary interface requires.
  const Vtbl* vtbl;
};

struct FUnknown : Interface<FUnknownVtbl> {};

// Sits directly after the FUnknown slots in the component and controller tables. A successful
// initialize must be paired with terminate before the last reference goes.
struct PluginBaseSlots {
  tresult (*initialize)(void* self, FUnknown* context);
  tresult (*terminate)(void* self);
};

struct IBStream;
struct IComponentHandler;
struct IPlugView;

// Read and write report the bytes actually moved through their last argument, and both advance the
// position. A stream that was just written must be moved back to its start before it is read.
struct IBStreamVtbl {
  FUnknownVtbl unknown;
  tresult (*read)(void* self, void* buffer, std::int32_t numBytes, std::int32_t* numBytesRead);
  tresult (*write)(void* self, void* buffer, std::int32_t numBytes, std::int32_t* numBytesWritten);
  tresult (*seek)(void* self, std::int64_t pos, std::int32_t mode, std::int64_t* result);
  tresult (*tell)(void* self, std::int64_t* pos);
};
struct IBStream : Interface<IBStreamVtbl> {};

struct IPluginFactoryVtbl {
  FUnknownVtbl unknown;
  tresult (*getFactoryInfo)(void* self, PFactoryInfo* info);
  std::int32_t (*countClasses)(void* self);
  tresult (*getClassInfo)(void* self, std::int32_t index, PClassInfo* info);
  // Takes the class wanted and the interface wanted on it. The object comes back with one
  // reference owned by the caller and still needs initialize.
  tresult (*createInstance)(void* self, const std::uint8_t* cid, const std::uint8_t* iid, void** obj);
};
struct IPluginFactory : Interface<IPluginFactoryVtbl> {};

// The table of the plain factory ends after seven slots. The eighth may be called only on a
// pointer obtained by asking for kIPluginFactory2Iid, or the call would read past the table.
struct IPluginFactory2Vtbl {
  IPluginFactoryVtbl factory;
  tresult (*getClassInfo2)(void* self, std::int32_t index, PClassInfo2* info);
};
struct IPluginFactory2 : Interface<IPluginFactory2Vtbl> {};

// Slots that the host leaves alone, such as setIoMode, still have to be declared, because a slot
// is found by its position: removing one would send later calls to the wrong function.
struct IComponentVtbl {
  FUnknownVtbl unknown;
  PluginBaseSlots base;
  tresult (*getControllerClassId)(void* self, std::uint8_t* classId);
  tresult (*setIoMode)(void* self, std::int32_t mode);
  std::int32_t (*getBusCount)(void* self, std::int32_t type, std::int32_t dir);
  tresult (*getBusInfo)(void* self, std::int32_t type, std::int32_t dir, std::int32_t index, BusInfo* bus);
  tresult (*getRoutingInfo)(void* self, void* inInfo, void* outInfo);
  tresult (*activateBus)(void* self, std::int32_t type, std::int32_t dir, std::int32_t index, TBool state);
  tresult (*setActive)(void* self, TBool state);
  tresult (*setState)(void* self, IBStream* state);
  tresult (*getState)(void* self, IBStream* state);
};
struct IComponent : Interface<IComponentVtbl> {};

struct IAudioProcessorVtbl {
  FUnknownVtbl unknown;
  tresult (*setBusArrangements)(void* self, SpeakerArrangement* inputs, std::int32_t numIns,
                                SpeakerArrangement* outputs, std::int32_t numOuts);
  tresult (*getBusArrangement)(void* self, std::int32_t dir, std::int32_t index, SpeakerArrangement* arr);
  tresult (*canProcessSampleSize)(void* self, std::int32_t symbolicSampleSize);
  std::uint32_t (*getLatencySamples)(void* self);
  tresult (*setupProcessing)(void* self, ProcessSetup* setup);
  tresult (*setProcessing)(void* self, TBool state);
  tresult (*process)(void* self, ProcessData* data);
  std::uint32_t (*getTailSamples)(void* self);
};
struct IAudioProcessor : Interface<IAudioProcessorVtbl> {};

struct IEditControllerVtbl {
  FUnknownVtbl unknown;
  PluginBaseSlots base;
  // Takes the state written by the component, so that the controller can show the same values. The
  // two slots after it carry the controller's own state.
  tresult (*setComponentState)(void* self, IBStream* state);
  tresult (*setState)(void* self, IBStream* state);
  tresult (*getState)(void* self, IBStream* state);
  std::int32_t (*getParameterCount)(void* self);
  tresult (*getParameterInfo)(void* self, std::int32_t index, ParameterInfo* info);
  // As a parameter String128 is just a pointer. The caller must supply room for 128 units, since
  // the plug-in is not told the size.
  tresult (*getParamStringByValue)(void* self, ParamID id, ParamValue normalized, String128 string);
  tresult (*getParamValueByString)(void* self, ParamID id, char16* string, ParamValue* normalized);
  ParamValue (*normalizedParamToPlain)(void* self, ParamID id, ParamValue normalized);
  ParamValue (*plainParamToNormalized)(void* self, ParamID id, ParamValue plain);
  ParamValue (*getParamNormalized)(void* self, ParamID id);
  tresult (*setParamNormalized)(void* self, ParamID id, ParamValue value);
  tresult (*setComponentHandler)(void* self, IComponentHandler* handler);
  IPlugView* (*createView)(void* self, const char* name);
};
struct IEditController : Interface<IEditControllerVtbl> {};

struct IMidiMappingVtbl {
  FUnknownVtbl unknown;
  tresult (*getMidiControllerAssignment)(void* self, std::int32_t busIndex, std::int16_t channel,
                                         std::int16_t midiControllerNumber, ParamID* id);
};
struct IMidiMapping : Interface<IMidiMappingVtbl> {};

struct IConnectionPoint;
struct IConnectionPointVtbl {
  FUnknownVtbl unknown;
  tresult (*connect)(void* self, IConnectionPoint* other);
  tresult (*disconnect)(void* self, IConnectionPoint* other);
  tresult (*notify)(void* self, void* message);
};
struct IConnectionPoint : Interface<IConnectionPointVtbl> {};

// A view that was attached to a window must be told removed before its last reference is released.
struct IPlugViewVtbl {
  FUnknownVtbl unknown;
  tresult (*isPlatformTypeSupported)(void* self, const char* type);
  tresult (*attached)(void* self, void* parent, const char* type);
  tresult (*removed)(void* self);
  tresult (*onWheel)(void* self, float distance);
  tresult (*onKeyDown)(void* self, char16 key, std::int16_t keyCode, std::int16_t modifiers);
  tresult (*onKeyUp)(void* self, char16 key, std::int16_t keyCode, std::int16_t modifiers);
  tresult (*getSize)(void* self, void* size);
  tresult (*onSize)(void* self, void* newSize);
  tresult (*onFocus)(void* self, TBool state);
  tresult (*setFrame)(void* self, void* frame);
  tresult (*canResize)(void* self);
  tresult (*checkSizeConstraint)(void* self, void* rect);
};
struct IPlugView : Interface<IPlugViewVtbl> {};

// Here the roles turn round: the host supplies the object and its table, and the plug-in calls in.
struct IHostApplicationVtbl {
  FUnknownVtbl unknown;
  tresult (*getName)(void* self, String128 name);
  tresult (*createInstance)(void* self, std::uint8_t* cid, std::uint8_t* iid, void** obj);
};
struct IHostApplication : Interface<IHostApplicationVtbl> {};

struct IComponentHandlerVtbl {
  FUnknownVtbl unknown;
  tresult (*beginEdit)(void* self, ParamID id);
  tresult (*performEdit)(void* self, ParamID id, ParamValue valueNormalized);
  tresult (*endEdit)(void* self, ParamID id);
  tresult (*restartComponent)(void* self, std::int32_t flags);
};
struct IComponentHandler : Interface<IComponentHandlerVtbl> {};

struct IParamValueQueue;
// The changes of one parameter within a block, as points of a sample offset and a normalized
// value.
struct IParamValueQueueVtbl {
  FUnknownVtbl unknown;
  ParamID (*getParameterId)(void* self);
  std::int32_t (*getPointCount)(void* self);
  tresult (*getPoint)(void* self, std::int32_t index, std::int32_t* sampleOffset, ParamValue* value);
  tresult (*addPoint)(void* self, std::int32_t sampleOffset, ParamValue value, std::int32_t* index);
};
struct IParamValueQueue : Interface<IParamValueQueueVtbl> {};

struct IParameterChangesVtbl {
  FUnknownVtbl unknown;
  std::int32_t (*getParameterCount)(void* self);
  IParamValueQueue* (*getParameterData)(void* self, std::int32_t index);
  IParamValueQueue* (*addParameterData)(void* self, const ParamID* id, std::int32_t* index);
};
struct IParameterChanges : Interface<IParameterChangesVtbl> {};

struct IEventListVtbl {
  FUnknownVtbl unknown;
  std::int32_t (*getEventCount)(void* self);
  tresult (*getEvent)(void* self, std::int32_t index, Event* e);
  tresult (*addEvent)(void* self, Event* e);
};
struct IEventList : Interface<IEventListVtbl> {};

// The module's exported entry points.
using GetPluginFactoryProc = IPluginFactory* (*)();
using ModuleEntryProc = bool (*)(void*);
using ModuleExitProc = bool (*)();

// ------------------------------------------------------------------ sizes

static_assert(sizeof(PFactoryInfo) == 452);
static_assert(sizeof(PClassInfo) == 116);
static_assert(sizeof(PClassInfo2) == 440);
static_assert(sizeof(ParameterInfo) == 792);
static_assert(sizeof(ProcessContext) == 112);
static_assert(sizeof(Event) == 48);
static_assert(offsetof(Event, noteOn) == 24);
static_assert(sizeof(AudioBusBuffers) == 24);
static_assert(sizeof(ProcessSetup) == 24);
static_assert(sizeof(ProcessData) == 80);
static_assert(sizeof(BusInfo) == 276);
// Tables are checked in slots, as they hold nothing but function pointers: IComponent has 3 + 2 +
// 9 = 14 and IEditController has 3 + 2 + 13 = 18.
static_assert(sizeof(FUnknownVtbl) == 3 * sizeof(void*));
static_assert(sizeof(IComponentVtbl) == 14 * sizeof(void*));
static_assert(sizeof(IAudioProcessorVtbl) == 11 * sizeof(void*));
static_assert(sizeof(IEditControllerVtbl) == 18 * sizeof(void*));
static_assert(sizeof(IPluginFactory2Vtbl) == 8 * sizeof(void*));
static_assert(std::is_standard_layout_v<ProcessContext> && std::is_standard_layout_v<Event>);

// --------------------------------------------------------------- calling

template <class T>
const auto& vt(T* obj) noexcept {
  // Does not test for null, so the caller must have done so. The object still has to be passed as
  // the first argument of the function called.
  return *obj->vtbl;
}

// Runs one call into a plug-in. An exception that escapes the plug-in is
// that call's failure: the given result stands in for the call's own.
template <class R, class F>
R guarded(R failure, F&& call) noexcept {
  // Catches C++ exceptions only; a crash inside the plug-in still ends the process. The failure
  // value should be one the caller tells apart from a good result, such as NaN for a double.
  try {
    return call();
  } catch (...) {
    return failure;
  }
}

template <class F>
void guarded_void(F&& call) noexcept {
  // For calls whose outcome does not matter: an exception ends the call and nothing is reported.
  try {
    call();
  } catch (...) {
  }
}

// FUnknown calls through any interface.
template <class T>
std::uint32_t add_ref(T* obj) noexcept {
  // The cast relies on the table starting with the FUnknown slots. A null object is accepted, so
  // optional interfaces need no test at the call site.
  if (!obj) return 0;
  return guarded<std::uint32_t>(0, [&] { return reinterpret_cast<FUnknown*>(obj)->vtbl->addRef(obj); });
}

template <class T>
std::uint32_t release(T* obj) noexcept {
  // The caller's pointer is left as it was and must be cleared or dropped afterwards, because the
  // object may be gone. Null is ignored.
  if (!obj) return 0;
  return guarded<std::uint32_t>(0, [&] { return reinterpret_cast<FUnknown*>(obj)->vtbl->release(obj); });
}

template <class Out, class T>
Out* query(T* obj, const Iid& iid) noexcept {
  // The pointer returned carries its own reference, to be given back with release. Null covers a
  // null object, a refusal and an exception alike.
  if (!obj) return nullptr;
  void* out = nullptr;
  const tresult r = guarded<tresult>(
      kNoInterface, [&] { return reinterpret_cast<FUnknown*>(obj)->vtbl->queryInterface(obj, iid.data(), &out); });
  if (r != kResultOk) return nullptr;
  return static_cast<Out*>(out);
}

}  // namespace dravelin::vst3_host::abi

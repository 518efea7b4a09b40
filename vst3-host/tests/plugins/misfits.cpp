// Test plug-in: one module of misbehaving classes, each failing in its own
// way (initialise, set-up, activation, an error status, a throw, buses far
// beyond the limits, conversions that answer NaN, a controller that cannot
// be initialised, no audio processor, bus arrangements refused). Its module
// file is not named after its bundle.
#include "kit.hpp"

namespace {

using namespace fixture;

const Param kParams[] = {
    {10, "Level", "dB", 0, 0.5, 1, -24.0, 24.0, false, nullptr},
    {11, "", "", 200, 0.25, 1, 0.0, 1.0, false, nullptr},
};

// Two thousand parameters, ids 1000 and up.
struct ManyParams {
  Param params[2000];
  ManyParams() {
    for (int i = 0; i < 2000; ++i) params[i] = Param{uint32_t(1000 + i), "P", "", 0, 0.5, 1, 0.0, 1.0, false, nullptr};
  }
};
const ManyParams kManyParams;

// clang-format off
#define MISFIT(n, log, name, bad) \
  ClassDef{log, V3_ID(0x4452564C, 0x4D495346, 0x46495854, n), {}, name, "Fx", 1, 1, 2, 2, false, kParams, 2, 0, 0, bad, nullptr, nullptr}
// clang-format on

// clang-format off
const ClassDef kClasses[] = {
    MISFIT(1, "initfails", "Init Fails", kFailInit),
    MISFIT(2, "setupfails", "Setup Fails", kFailSetup),
    MISFIT(3, "activatefails", "Activate Fails", kFailActivate),
    MISFIT(4, "errorstatus", "Error Status", kProcessError),
    ClassDef{"huge", V3_ID(0x4452564C, 0x4D495346, 0x46495854, 5), {}, "Huge Buses", "Fx", 100, 100, 1000, 1000, false,
             kParams, 2, 0, 0, kHugeBuses, nullptr, nullptr},
    MISFIT(6, "nan", "NaN Ranges", kNanRanges),
    MISFIT(7, "thrower", "Thrower", kThrowInProcess),
    ClassDef{"ctlfails", V3_ID(0x4452564C, 0x4D495346, 0x46495854, 8), V3_ID(0x4452564C, 0x4D495346, 0x4354524C, 8),
             "Controller Fails", "Fx", 1, 1, 2, 2, false, kParams, 2, 0, 0, kFailControllerInit, nullptr, nullptr},
    MISFIT(9, "noproc", "No Processor", kNoProcessor),
    MISFIT(10, "stereoonly", "Stereo Only", kStereoOnly),
    MISFIT(11, "refuser", "Refuser", kRefuseArrangements),
    MISFIT(12, "initthrows", "Init Throws", kThrowInInit),
    ClassDef{"threebus", V3_ID(0x4452564C, 0x4D495346, 0x46495854, 13), {}, "  Three Buses  ", "Fx|Delay", 1, 3, 2, 2,
             false, kParams, 2, 0, 0, kNone, nullptr, nullptr},
    ClassDef{"manyparams", V3_ID(0x4452564C, 0x4D495346, 0x46495854, 14), {}, "Many Params", "Fx", 1, 1, 2, 2, false,
             kManyParams.params, 2000, 0, 0, kNone, nullptr, nullptr},
    ClassDef{"monoout", V3_ID(0x4452564C, 0x4D495346, 0x46495854, 15), {}, "Mono Out", "Fx", 1, 1, 1, 1, false,
             kParams, 2, 0, 0, kNone, nullptr, nullptr},
};
// clang-format on

}  // namespace

int32_t fixture::fixture_class_count() { return int32_t(sizeof(kClasses) / sizeof(kClasses[0])); }
const fixture::ClassDef* fixture::fixture_class(int32_t i) { return &kClasses[i]; }
const char* fixture::fixture_vendor() { return "Misfit Works"; }

FIXTURE_MODULE_ENTRY_POINTS("misfits")

// Test plug-ins: modules that fail or stretch the loader, one per value of
// FIXTURE_VARIANT: 1 no GetPluginFactory, 2 ModuleEntry fails, 3 a null
// factory, 4 two thousand classes, 5 ModuleExit without ModuleEntry.
#include "kit.hpp"

namespace {

using namespace fixture;

const Param kParams[] = {{1, "Level", "", 0, 0.5, 1, 0.0, 1.0, false, nullptr}};

constexpr int32_t kMany = 1000;

struct Many {
  ClassDef defs[kMany];
  char names[kMany][16];
  Many() {
    for (int32_t i = 0; i < kMany; ++i) {
      std::snprintf(names[i], sizeof(names[i]), "Many %04d", int(i));
      // clang-format off
      defs[i] = ClassDef{"many", V3_ID(0x4452564C, 0x4D414E59, 0x46495854, 0), V3_ID(0x4452564C, 0x4D414E59, 0x4354524C, 0),
                         names[i], "Fx", 1, 1, 2, 2, false, kParams, 1, 0, 0, kNone, nullptr, nullptr};
      // clang-format on
      defs[i].cid[15] = uint8_t(i & 0xFF);
      defs[i].cid[14] = uint8_t(i >> 8);
      defs[i].controller_cid[15] = uint8_t(i & 0xFF);
      defs[i].controller_cid[14] = uint8_t(i >> 8);
    }
  }
};

// clang-format off
const ClassDef kOne = {"exitonly", V3_ID(0x4452564C, 0x45584954, 0x46495854, 5), {}, "Exit Only", "Fx", 1, 1, 2, 2,
                       false, kParams, 1, 0, 0, kNone, nullptr, nullptr};
// clang-format on

}  // namespace

int32_t fixture::fixture_class_count() { return FIXTURE_VARIANT == 4 ? kMany : 1; }
const fixture::ClassDef* fixture::fixture_class(int32_t i) {
  if (FIXTURE_VARIANT == 4) {
    static Many many;
    return &many.defs[i];
  }
  return &kOne;
}
const char* fixture::fixture_vendor() { return "Bad Modules"; }

#if FIXTURE_VARIANT != 5
FIXTURE_EXPORT bool ModuleEntry(void*) {
  fixture::flog("modbad", "ModuleEntry");
  return FIXTURE_VARIANT != 2;
}
#endif
FIXTURE_EXPORT bool ModuleExit() {
  fixture::flog("modbad", "ModuleExit variant=%d", FIXTURE_VARIANT);
  return true;
}
#if FIXTURE_VARIANT != 1
FIXTURE_EXPORT void* GetPluginFactory() { return FIXTURE_VARIANT == 3 ? nullptr : fixture::factory(); }
#endif

#include "ffmpeg_api.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

#include <string>

extern "C" {
#include <libavutil/macros.h>
}

namespace dravelin::audio_io::component::ffmpeg {
namespace {

constexpr std::string_view kNotLoaded = "the audio decoder component could not be loaded: {}";

AudioIoError not_loaded(std::string_view reason) {
  return AudioIoError::unsupported(fmt::format(fmt::runtime(kNotLoaded), reason));
}

std::string loader_error(std::string_view fallback) {
  const char* e = ::dlerror();
  return e != nullptr ? std::string(e) : std::string(fallback);
}

}  // namespace

Libraries default_libraries() noexcept {
  return {"libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
          "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
          "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
          "libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR)};
}

Result<Api> load(const Libraries& libraries) {
  struct Handles {
    void* avutil = nullptr;
    void* avcodec = nullptr;
    void* avformat = nullptr;
    void* swresample = nullptr;
  } handles;
  const auto open = [](const char* name, void*& handle) -> Result<void> {
    // RTLD_LOCAL: the libraries' symbols stay out of the program's global
    // scope; each is looked up through its own handle below.
    handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return std::unexpected(not_loaded(loader_error(name)));
    return {};
  };
  // A library whose dependencies are missing fails here with the loader's
  // text naming them; a handle already opened is kept (it cannot be
  // half-loaded, and a later attempt would only open it again).
  if (auto r = open(libraries.avutil, handles.avutil); !r) return std::unexpected(r.error());
  if (auto r = open(libraries.avcodec, handles.avcodec); !r) return std::unexpected(r.error());
  if (auto r = open(libraries.avformat, handles.avformat); !r) return std::unexpected(r.error());
  const char* swresample = libraries.swresample ? libraries.swresample : default_libraries().swresample;
  if (auto r = open(swresample, handles.swresample); !r) return std::unexpected(r.error());

  Api api;
#define DRAVELIN_FFMPEG_RESOLVE(lib, name)                                                    \
  {                                                                                           \
    ::dlerror();                                                                              \
    void* sym = ::dlsym(handles.lib, #name);                                                  \
    if (sym == nullptr) return std::unexpected(not_loaded(loader_error("no symbol " #name))); \
    api.name = reinterpret_cast<decltype(api.name)>(sym);                                     \
  }
  DRAVELIN_FFMPEG_FUNCTIONS(DRAVELIN_FFMPEG_RESOLVE)
#undef DRAVELIN_FFMPEG_RESOLVE
  return api;
}

const Result<Api>& api() {
  static const Result<Api> loaded = load(default_libraries());
  return loaded;
}

}  // namespace dravelin::audio_io::component::ffmpeg

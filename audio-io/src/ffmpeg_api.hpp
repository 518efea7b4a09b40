#pragma once
// The decoder component's libraries (FFmpeg), loaded at first use instead of
// linked: a program that never decodes a file the native readers do not
// read never loads them, and starts without relocating them and everything
// they pull in. The libraries opened are those of the exact major versions
// whose headers this file was compiled against; the functions the decoder
// adapter calls are resolved once into a table of typed pointers.

#include <span>

#include "audio_io/types.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace dravelin::audio_io::component::ffmpeg {

// Every function the decoder adapter calls, with the library it lives in.
#define DRAVELIN_FFMPEG_FUNCTIONS(X)        \
  X(avutil, av_log_set_level)               \
  X(avutil, av_strerror)                    \
  X(avutil, av_malloc)                      \
  X(avutil, av_free)                        \
  X(avutil, av_freep)                       \
  X(avutil, av_dict_set)                    \
  X(avutil, av_dict_free)                   \
  X(avutil, av_frame_alloc)                 \
  X(avutil, av_frame_free)                  \
  X(avutil, av_frame_unref)                 \
  X(avutil, av_sample_fmt_is_planar)        \
  X(avutil, av_get_packed_sample_fmt)       \
  X(avutil, av_channel_layout_copy)         \
  X(avutil, av_channel_layout_default)      \
  X(avutil, av_channel_layout_uninit)       \
  X(swresample, swr_alloc_set_opts2)        \
  X(swresample, swr_init)                   \
  X(swresample, swr_free)                   \
  X(swresample, swr_convert)                \
  X(swresample, swr_get_out_samples)        \
  X(avcodec, av_codec_iterate)              \
  X(avcodec, av_codec_is_decoder)           \
  X(avcodec, av_get_bits_per_sample)        \
  X(avcodec, avcodec_find_decoder)          \
  X(avcodec, avcodec_alloc_context3)        \
  X(avcodec, avcodec_free_context)          \
  X(avcodec, avcodec_parameters_to_context) \
  X(avcodec, avcodec_open2)                 \
  X(avcodec, avcodec_send_packet)           \
  X(avcodec, avcodec_receive_frame)         \
  X(avcodec, av_packet_alloc)               \
  X(avcodec, av_packet_free)                \
  X(avcodec, av_packet_unref)               \
  X(avformat, avio_alloc_context)           \
  X(avformat, avio_context_free)            \
  X(avformat, av_probe_input_buffer2)       \
  X(avformat, avformat_alloc_context)       \
  X(avformat, avformat_open_input)          \
  X(avformat, avformat_find_stream_info)    \
  X(avformat, avformat_close_input)         \
  X(avformat, av_read_frame)

struct Api {
#define DRAVELIN_FFMPEG_MEMBER(lib, name) decltype(&::name) name = nullptr;
  DRAVELIN_FFMPEG_FUNCTIONS(DRAVELIN_FFMPEG_MEMBER)
#undef DRAVELIN_FFMPEG_MEMBER
};

// The libraries to open, in dependency order: avutil, avcodec, avformat,
// and the resampler, which converts the stretches of a stream whose rate
// changes part-way.
struct Libraries {
  const char* avutil;
  const char* avcodec;
  const char* avformat;
  const char* swresample = nullptr;  // none: the default one
};

// The sonames matching the compiled-against headers ("libavformat.so.59").
Libraries default_libraries() noexcept;

// Opens the given libraries and resolves the table. Failure: Unsupported
// "the audio decoder component could not be loaded: {reason}", the reason
// being the dynamic loader's own. Libraries opened stay loaded.
[[nodiscard]] Result<Api> load(const Libraries& libraries);

// The table of the default libraries, loaded at the first call (thread-safe,
// once); every later call returns the first call's outcome.
const Result<Api>& api();

}  // namespace dravelin::audio_io::component::ffmpeg

// The audio renderer: commands, blocks of the mix, resampling to the device
// rate and the stereo fold-down. Everything here runs on the audio thread
// and allocates only when the session changes or meters first appear.

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "mix/mix_block.hpp"
#include "mix/pan.hpp"
#include "mix/render_state.hpp"
#include "playback/player.hpp"
#include "playback/recorder.hpp"

namespace dravelin::playback {

namespace {

using Kind = model::ChannelFormat::Kind;

// Overflow here needs operands of opposite sign, so the sign of b alone tells the direction:
// taking away a negative b runs past the maximum, a positive one past the minimum.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t r;
  if (__builtin_sub_overflow(a, b, &r))
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return r;
}

// Overflow needs both operands on the same side of zero, so b > 0 means the top was passed. The
// play position then sticks at the maximum instead of wrapping to a negative time.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r))
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return r;
}

// One letter per mix channel, in channel order, which gain_of turns into a left and a right gain.
// The first output alone decides the layout. A new layout needs one letter for each of its
// channels, since fold_down_gains leaves channels past the end of the string silent. In "abczde"
// the fourth channel, z, adds nothing to the fold-down.
std::string_view gain_codes(const model::Session& session) noexcept {
  if (session.outputs.empty()) return "ab";
  const model::ChannelFormat format = session.outputs.front().format;
  switch (format.kind) {
    case Kind::Mono:
    case Kind::Stereo: return "ab";
    case Kind::Lcr: return "abc";
    case Kind::Quad: return "abde";
    case Kind::Lcrs: return "abch";
    case Kind::Surround50: return "abcde";
    case Kind::Surround51: return "abczde";
    case Kind::Surround60: return "abcdeh";
    case Kind::Surround61: return "abczdeh";
    case Kind::Sdds70: return "abcdeab";
    case Kind::Sdds71: return "abczdeab";
    case Kind::Surround70:
    case Kind::Atmos502: return "abcdede";
    case Kind::Surround71:
    case Kind::Atmos512: return "abczdede";
    case Kind::Atmos702:
    case Kind::Atmos504: return "abcdedede";
    case Kind::Atmos712:
    case Kind::Atmos514: return "abczdedede";
    case Kind::Atmos704: return "abcdededede";
    case Kind::Atmos714: return "abczdededede";
    case Kind::Atmos706: return "abcdedededede";
    case Kind::Atmos716: return "abczdedededede";
    case Kind::Atmos904: return "abcdeabdedede";
    case Kind::Atmos914: return "abczdeabdedede";
    case Kind::Atmos906: return "abcdeabdededede";
    case Kind::Atmos916: return "abczdeabdededede";
    case Kind::Ambisonics: {
      const std::uint32_t n = format.channels();
      // Only the first ambisonic channel is heard, equally on both sides. Counts outside 2 to 16
      // fall back to ab, which also keeps substr within the 16 letters.
      if (n < 2 || n > 16) return "ab";
      static constexpr std::string_view ambi = "czzzzzzzzzzzzzzz";
      return ambi.substr(0, n);
    }
  }
  return "ab";
}

// The pair is {left, right}. Code c goes to both sides at about 0.707, which keeps its total power
// (0.5 + 0.5 = 1); d and e reach one side at that same level. z and unknown letters fall to the
// default and are silent.
std::array<float, 2> gain_of(char code) noexcept {
  constexpr float r = 0.70710677f;
  switch (code) {
    case 'a': return {1.0f, 0.0f};
    case 'b': return {0.0f, 1.0f};
    case 'c': return {r, r};
    case 'd': return {r, 0.0f};
    case 'e': return {0.0f, r};
    case 'h': return {0.5f, 0.5f};
    default: return {0.0f, 0.0f};
  }
}

std::size_t main_width(const model::Session& session) noexcept { return mix::output_channels(session, std::nullopt); }

// The state is built for one sample rate, so apply makes a new one when the session's rate changes
// and keeps it for other session changes.
std::unique_ptr<mix::MixRenderState> new_mix_state(const model::Session& session) {
  auto state = std::make_unique<mix::MixRenderState>(kMaxBlock, static_cast<float>(session.sample_rate));
  state->click_allowed = true;
  state->use_live_instances = true;
  return state;
}

}  // namespace

// The buffers are made with the command, so apply only has to swap them in. pointers holds the
// data address of each inner vector: moving or swapping the outer vector keeps them valid,
// resizing a buffer may not. A null tap leaves both lists empty.
command::SetInputTap::SetInputTap(std::shared_ptr<InputTap> new_tap) : tap(std::move(new_tap)) {
  if (!tap) return;
  buffers.assign(std::size_t(std::max<std::uint64_t>(tap->channels(), 1)), std::vector<float>(kMaxBlock, 0.0f));
  for (auto& buffer : buffers) pointers.push_back(buffer.data());
}

// assign reuses the storage of peaks once it is large enough, so repeated copies of the same width
// need no allocation.
void copy_meter(mix::TrackMeter& to, const mix::TrackMeter& from) {
  to.peaks.assign(from.peaks.begin(), from.peaks.end());
  to.left = from.left;
  to.right = from.right;
  to.failed_slot = from.failed_slot;
  to.failures = from.failures;
  to.gain_reduction = from.gain_reduction;
}

model::Session new_session(std::string name, std::uint32_t sample_rate) {
  model::Session session;
  session.name = std::move(name);
  session.sample_rate = sample_rate;
  // Two seconds of roll in samples: 44100 Hz gives 88200.
  const double roll = std::round(2.0 * double(sample_rate));
  const std::int64_t samples =
      roll >= 9.2233720368547758e18 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(roll);
  session.edit.pre_roll = samples;
  session.edit.post_roll = samples;
  return session;
}

// The table starts out all zero, so channels without a letter stay silent in the fold-down.
FoldDownGains fold_down_gains(const model::Session& session) noexcept {
  FoldDownGains gains{};
  const std::string_view codes = gain_codes(session);
  for (std::size_t j = 0; j < codes.size() && j < gains.size(); ++j) gains[j] = gain_of(codes[j]);
  return gains;
}

// Members are initialised in their declared order, not in the order written here. mix_ and
// outputs_ read the parameter, so they must be declared before session_, which takes it over by
// move; gains_ reads session_ and must come after it.
AudioRender::AudioRender(CommandReceiver commands, InstanceSender instance_return,
                         std::shared_ptr<PlaybackStatus> status, SharedSession session, double device_rate)
    : commands_(std::move(commands)),
      instance_return_(std::move(instance_return)),
      mix_(new_mix_state(*session)),
      outputs_(main_width(*session), std::vector<float>(kMaxBlock, 0.0f)),
      status_(std::move(status)),
      session_(std::move(session)),
      gains_(fold_down_gains(*session_)),
      device_rate_(device_rate) {}

AudioRender::~AudioRender() = default;

void AudioRender::hand_back_retired() {
  if (mix_->retired.empty()) return;
  InstanceList list = std::move(mix_->retired);
  mix_->retired.clear();
  // A failed send leaves the list here, destroyed with it.
  instance_return_.send(list);
}

// Passes the item on so that it need not be freed on the audio thread. Without a sender, or when
// the send fails, it is destroyed here.
void AudioRender::retire(Retired& item) {
  if (retire_return_ && retire_return_.send(item)) return;
  item = Retired{};
}

void AudioRender::apply(AudioCommand& message, bool& session_changed) {
  if (auto* set = std::get_if<command::SetSession>(&message)) {
    if (set->session->sample_rate != session_->sample_rate) {
      InstanceList instances = mix_->take_instances();
      // The input buffers stay (the tap's pointers point into them).
      mix::Channels inputs = std::move(mix_->live_input);
      // The old state dies here, so its instances and input buffers had to be taken out first. The
      // command's own instances are installed afterwards, into the state that will use them.
      mix_ = new_mix_state(*set->session);
      mix_->live_input = std::move(inputs);
      if (!instances.empty()) instance_return_.send(instances);
    }
    mix_->install_live_instances(std::move(set->instances));
    const std::size_t width = main_width(*set->session);
    // A block of the old width cannot be read with the new one. A zero block_len_ discards it and
    // makes render fetch a fresh block.
    if (width != outputs_.size()) {
      outputs_.assign(width, std::vector<float>(kMaxBlock, 0.0f));
      block_len_ = 0;
      read_pos_ = 0.0;
    }
    gains_ = fold_down_gains(*set->session);
    Retired old{.session = std::exchange(session_, std::move(set->session))};
    retire(old);
    // Only a flag, so that render syncs the mix once however many sessions arrived in one
    // callback.
    session_changed = true;
  } else if (auto* retire_cmd = std::get_if<command::SetRetireSender>(&message)) {
    retire_return_ = std::move(retire_cmd->sender);
  } else if (auto* tap = std::get_if<command::SetInputTap>(&message)) {
    // Tap, buffers and pointers are swapped together, because input_pointers_ must point into the
    // buffers that mix_->live_input holds. The old set ends up in the command and is retired from
    // there.
    std::swap(input_tap_, tap->tap);
    std::swap(mix_->live_input, tap->buffers);
    std::swap(input_pointers_, tap->pointers);
    Retired old{.tap = std::move(tap->tap),
                .input_buffers = std::move(tap->buffers),
                .input_pointers = std::move(tap->pointers)};
    retire(old);
  } else if (auto* rec = std::get_if<command::SetRecording>(&message)) {
    recording_ = rec->recording;
  } else if (auto* play = std::get_if<command::Play>(&message)) {
    position_ = play->start;
    stop_at_ = play->stop_at;
    // A loop needs at least 65 samples: 1000 to 1065 loops, 1000 to 1064 plays straight through.
    // The saturating difference keeps far-apart ends from wrapping.
    if (play->loop_on && saturating_sub(play->loop_end, play->loop_start) >= 65)
      loop_range_ = std::pair{play->loop_start, play->loop_end};
    else
      loop_range_.reset();
    playing_ = true;
    block_len_ = 0;
    read_pos_ = 0.0;
    mix_->reset();
  } else if (std::holds_alternative<command::Stop>(message)) {
    playing_ = false;
    stop_at_.reset();
    loop_range_.reset();
    mix_->reset();
  } else if (auto* locate = std::get_if<command::Locate>(&message)) {
    position_ = locate->position;
    block_len_ = 0;
    read_pos_ = 0.0;
    mix_->reset();
  }
}

// Decides whether blocks are still rendered while the transport stands, so that live input can be
// heard.
bool AudioRender::monitoring() const noexcept {
  if (!input_tap_) return false;
  for (const auto& track : session_->tracks)
    if (track->mixer.record_arm || track->mixer.input_monitor) return true;
  return false;
}

void AudioRender::clear_status_meters() noexcept {
  // The audio thread must not wait for whoever reads the meters. If the lock is held, the old
  // values stay until a later callback gets it.
  std::unique_lock lock(status_->meter_lock, std::try_to_lock);
  if (!lock.owns_lock()) return;
  status_->main_meter.peaks.clear();
  status_->main_meter.left = status_->main_meter.right = 0.0f;
  status_->main_meter.failed_slot = 0;
  status_->main_meter.failures = 0;
  status_->main_meter.gain_reduction = 0.0f;
  status_->track_meters.clear();
}

void AudioRender::publish_meters() noexcept {
  std::unique_lock lock(status_->meter_lock, std::try_to_lock);
  if (!lock.owns_lock()) return;
  try {
    copy_meter(status_->main_meter, mix_->main_meter);
    for (const auto& [id, meter] : mix_->meters) copy_meter(status_->track_meters[id], meter);
  } catch (...) {
    // Out of memory for a new meter: this block's meters are not published.
  }
}

void AudioRender::read_input(std::size_t frames) {
  input_tap_->read_block(input_pointers_.data(), input_pointers_.size(), kMaxBlock, frames, session_->sample_rate);
}

void AudioRender::render_block(std::size_t block_max, bool monitor) {
  (void)monitor;
  // The last sample of the block being left, for interpolation across the
  // boundary.
  for (std::size_t j = 0; j < outputs_.size() && j < carry_.size(); ++j)
    carry_[j] = block_len_ == 0 ? 0.0f : outputs_[j][std::min<std::uint64_t>(block_len_, kMaxBlock) - 1];

  std::size_t len = block_max;
  if (loop_range_) {
    // A block ends at the loop end at the latest, so it does not span the jump. With a loop of 0
    // to 1000, position 900 and block_max 512, this block has 100 samples and the next starts at
    // 0. The lower limit of 1 keeps render moving forward.
    if (position_ >= loop_range_->second) position_ = loop_range_->first;
    len = std::size_t(
        std::clamp<std::int64_t>(saturating_sub(loop_range_->second, position_), 1, std::int64_t(block_max)));
  } else if (stop_at_) {
    const std::int64_t rem = saturating_sub(*stop_at_, position_);
    // The stop point is reached: hand out silence and count it as a full block, so that read_pos_
    // falls inside it. A loop takes precedence, as stop_at_ is only looked at without one.
    if (rem <= 0) {
      playing_ = false;
      stop_at_.reset();
      status_->playing.store(false, std::memory_order_relaxed);
      for (auto& buffer : outputs_) std::fill(buffer.begin(), buffer.end(), 0.0f);
      block_len_ = kMaxBlock;
      return;
    }
    len = std::size_t(std::min<std::int64_t>(rem, std::int64_t(block_max)));
  }
  // The input must be in the live buffers before the mix below reads them.
  if (input_tap_) read_input(len);
  mix_->stopped = !playing_;
  mix_->recording = recording_;
  mix::render_mix_block(*mix_, *session_, position_, len, outputs_);
  hand_back_retired();
  block_len_ = len;
  publish_meters();
  if (playing_) {
    // While only monitoring, the position stands still and blocks are rendered for the same place
    // again.
    position_ = saturating_add(position_, std::int64_t(len));
    status_->position.store(position_, std::memory_order_relaxed);
  }
}

void AudioRender::render(float* out, std::size_t samples, std::size_t channels) {
  bool session_changed = false;
  AudioCommand message;
  while (commands_.try_receive(message)) {
    apply(message, session_changed);
    // Drops what is left of the command before the next one is received.
    message = std::monostate{};
  }
  if (session_changed) mix_->sync(*session_);
  // Commands and sync may have retired instances, and a silent callback renders no block that
  // would hand them back.
  hand_back_retired();
  status_->playing.store(playing_, std::memory_order_relaxed);

  const bool monitor = monitoring();
  if (!playing_ && !monitor) {
    std::fill(out, out + samples, 0.0f);
    clear_status_meters();
    // Plug-in editors still answer while the transport stands.
    mix::idle_hosted(*mix_, samples / std::max<std::size_t>(channels, 1));
    return;
  }

  // step is how many session samples one device frame advances. A 48000 Hz session on a 96000 Hz
  // device at speed 1000 (normal) steps by 0.5; the speed is held between 0.1 and 4.
  const double ratio = double(session_->sample_rate) / std::max(device_rate_, 1.0);
  const double speed = std::clamp(double(status_->speed.load(std::memory_order_relaxed)) / 1000.0, 0.1, 4.0);
  const double step = ratio * speed;
  const std::size_t frame_width = std::max<std::size_t>(channels, 1);
  const std::size_t frames = samples / frame_width;
  const double wanted_f = std::ceil(double(frames) * step);
  const std::uint64_t wanted =
      wanted_f >= 1.8446744073709552e19 ? std::numeric_limits<std::uint64_t>::max() : std::uint64_t(wanted_f);
  // Renders about what this callback needs: 512 frames at step 1.5 want 768 samples, capped at
  // kMaxBlock. At least 1, as a block of length zero would give no progress.
  const std::size_t block_max = wanted == 0 ? 1 : std::size_t(std::min<std::uint64_t>(wanted, kMaxBlock));

  const std::size_t m = outputs_.size();
  float v[16];
  std::size_t written = 0;
  while (written < samples) {
    const std::size_t n = std::min(frame_width, samples - written);
    bool active = playing_ || monitor;
    while (read_pos_ >= double(block_len_)) {
      // The old block's length must come off before render_block replaces it. After Play or Locate
      // both values are 0, so the first frame renders at once.
      read_pos_ -= double(block_len_);
      if (!active) break;
      render_block(block_max, monitor);
      active = playing_ || monitor;
    }
    double idx_f = std::floor(read_pos_);
    std::int64_t idx = read_pos_ < -1.0 ? -1 : std::int64_t(idx_f);
    float t = float(read_pos_ - idx_f);
    // The frame lies between this block's last sample and the next block's
    // first: render the next block now and interpolate across.
    if (active && t > 0.0f && idx >= 0 && std::uint64_t(idx) + 1 >= block_len_) {
      // With a 512-sample block and read_pos_ 511.25, the position becomes -0.75. Then idx is -1
      // and t still 0.25, so the frame is mixed from carry_ and the new block's first sample. At t
      // = 0 the next block is not needed yet.
      read_pos_ -= double(block_len_);
      render_block(block_max, monitor);
      active = playing_ || monitor;
      idx_f = std::floor(read_pos_);
      idx = std::int64_t(idx_f);
      t = float(read_pos_ - idx_f);
    }
    for (std::size_t j = 0; j < m && j < 16; ++j) {
      const std::vector<float>& buffer = outputs_[j];
      float s0, s1;
      if (idx < 0) {
        s0 = carry_[j];
        s1 = buffer[0];
      } else {
        const std::size_t i = std::size_t(idx);
        s0 = i >= kMaxBlock ? 0.0f : buffer[i];
        s1 = i + 1 >= kMaxBlock ? s0 : buffer[i + 1];
      }
      v[j] = s0 + (s1 - s0) * t;
    }
    float* frame = out + written;
    // Folds down only when the mix is wider than both stereo and the device. Six channels on a
    // stereo device are folded; on eight they are copied and the last two stay silent. The sum can
    // exceed full scale, so it is clamped.
    if (m > std::max<std::size_t>(channels, 2)) {
      float left = 0.0f, right = 0.0f;
      if (active) {
        for (std::size_t j = 0; j < std::min<std::size_t>(m, 16); ++j) {
          left += gains_[j][0] * v[j];
          right += gains_[j][1] * v[j];
        }
        left = std::clamp(left, -1.0f, 1.0f);
        right = std::clamp(right, -1.0f, 1.0f);
      }
      for (std::size_t c = 0; c < n; ++c) frame[c] = c == 0 ? left : (c == 1 ? right : 0.0f);
    } else {
      for (std::size_t c = 0; c < n; ++c) frame[c] = (active && c < m) ? std::clamp(v[c], -1.0f, 1.0f) : 0.0f;
    }
    written += n;
    read_pos_ += step;
  }
}

}  // namespace dravelin::playback

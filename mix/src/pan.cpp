/*
 * Works out how much of each source channel goes to each destination channel, and adds audio into
 * destination buffers with those gains. In a matrix the rows are source channels and the columns
 * are destination channels. pan_matrix caps the counts, cleans the pan values and hands over to a
 * helper chosen by the destination: stereo, Ambisonics or a speaker layout. The stereo row
 * functions give the same mono and stereo rows without a whole matrix, for one pan or a run of
 * them. The two mixing functions then apply a finished matrix, with one gain or a gain per frame.
 * No state is kept between calls.
 */
#include "mix/pan.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <utility>

#include "dsp/four.hpp"
#include "dsp/pan.hpp"
#include "stereo_rows_run.hpp"
#include "model/session.hpp"

namespace dravelin::mix {

namespace {

using model::ChannelFormat;
using model::Speaker;

// One over the square root of two, about -3 dB: a signal sent to two speakers at this gain keeps
// its power, since 0.7071 squared, twice, is 1.
constexpr float kHalfPower = 0.70710677f;
constexpr double kDegToRad = std::numbers::pi / 180.0;

bool is_ambisonics(ChannelFormat format) noexcept { return format.kind == ChannelFormat::Kind::Ambisonics; }

// The (left, right) gains of a speaker role when a layout is folded to two channels.
std::pair<float, float> fold_gains(Speaker role) noexcept {
  switch (role) {
    case Speaker::L:
    case Speaker::Lc:
    case Speaker::Lw: return {1.0f, 0.0f};
    case Speaker::R:
    case Speaker::Rc:
    case Speaker::Rw: return {0.0f, 1.0f};
    case Speaker::C: return {kHalfPower, kHalfPower};
    case Speaker::Cs: return {0.5f, 0.5f};
    case Speaker::Ls:
    case Speaker::Lss:
    case Speaker::Lrs:
    case Speaker::Ltf:
    case Speaker::Ltm:
    case Speaker::Ltr: return {kHalfPower, 0.0f};
    case Speaker::Rs:
    case Speaker::Rss:
    case Speaker::Rrs:
    case Speaker::Rtf:
    case Speaker::Rtm:
    case Speaker::Rtr: return {0.0f, kHalfPower};
    case Speaker::LFE: return {0.0f, 0.0f};
  }
  // Reached by a role value outside the enumerators above, which adds nothing to either side.
  return {0.0f, 0.0f};
}

float finite_or(float v, float fallback) noexcept { return std::isfinite(v) ? v : fallback; }

// NaN has to be caught first, because std::clamp would hand it back unchanged. Infinities end at
// -1 or 1. The balance gains below count on this range: a pan of 0.5 gives 0.5 left and 1.0 right,
// but one above 1 would turn the left gain negative.
float clamp_pan(float p) noexcept { return std::isnan(p) ? 0.0f : std::clamp(p, -1.0f, 1.0f); }

// Balance gains of a stereo pair's channel.
std::pair<float, float> balance(float p) noexcept { return {std::min(1.0f - p, 1.0f), std::min(1.0f + p, 1.0f)}; }

// Horizontal offset of source channel c on the surround square: the channels of
// a stereo source sit one unit to either side.
float channel_offset(std::size_t s, std::size_t c) noexcept {
  if (s != 2) return 0.0f;
  return c == 0 ? -1.0f : 1.0f;
}

// Fixed storage, so building a layout allocates nothing. The view points into this object, which
// must therefore outlive it.
struct Layout {
  std::array<dsp::pan::Speaker, kMatrixSize> speakers{};
  std::size_t count = 0;
  dsp::pan::Layout view() const noexcept { return {speakers.data(), count}; }
};

// Speaker i of the result is role i of the input, so a gain computed for speaker i belongs in
// matrix column i. Roles past kMatrixSize are dropped.
Layout layout_of(std::span<const Speaker> roles) noexcept {
  Layout layout;
  for (Speaker role : roles) {
    if (layout.count == kMatrixSize) break;
    layout.speakers[layout.count++] = {speaker_azimuth(role), speaker_elevation(role), role == Speaker::LFE};
  }
  return layout;
}

// The first channel with the role, or nothing.
std::optional<std::size_t> find_role(std::span<const Speaker> roles, Speaker role) noexcept {
  for (std::size_t i = 0; i < roles.size() && i < kMatrixSize; ++i)
    if (roles[i] == role) return i;
  return std::nullopt;
}

// Adds to the row instead of replacing it, and stops at column d, as the gains array may be longer
// than the destination has channels.
void add_row(GainMatrix& m, std::size_t row, std::span<const float> gains, std::size_t d) noexcept {
  for (std::size_t c = 0; c < d && c < gains.size(); ++c) m(row, c) += gains[c];
}

// The rows of a mono source (the pan law) or a stereo one (the balance of
// each channel) into stereo.
StereoRows panned_rows(std::size_t s, std::uint8_t law, float p0, float p1) noexcept {
  // The pan law matters for a mono source alone; its second row stays zero. A stereo source uses
  // one pan per channel: pans of -1 and 1 give the rows {1, 0} and {0, 1}, which keep the two
  // channels apart.
  StereoRows rows{};
  if (s == 1) {
    rows[0] = dsp::pan::stereo_gains(law, p0);
  } else {
    rows[0] = balance(p0);
    rows[1] = balance(p1);
  }
  return rows;
}

GainMatrix stereo_destination(ChannelFormat source, std::size_t s, const PanInput& pan, float p0, float p1) noexcept {
  GainMatrix m;
  const auto set_row = [&](std::size_t row, std::pair<float, float> g) {
    m(row, 0) = g.first;
    m(row, 1) = g.second;
  };
  if (s <= 2) {
    const StereoRows rows = panned_rows(s, pan.law, p0, p1);
    for (std::size_t r = 0; r < s; ++r) set_row(r, rows[r]);
  } else if (is_ambisonics(source) && s >= 4) {
    // First-order decode for speakers at -30 and +30 degrees.
    set_row(0, {0.5f, 0.5f});
    // The factors are 1.5 times the sine and cosine of 30 degrees: 0.75 and 1.299. The side
    // component takes opposite signs in the two speakers. Row 2, the height component, and the
    // higher orders stay at zero. A source encoded at -30 degrees (1, 0.5, 0, 0.866) comes out as
    // 2.0 left and 1.25 right.
    set_row(1, {0.75f, -0.75f});
    set_row(3, {1.299038f, 1.299038f});
  } else {
    const auto roles = source.speaker_order();
    // Roles can be matched to rows by index just when there is one for each source channel.
    // Otherwise the first two channels are taken as left and right, and the rest go to both sides
    // at 0.707.
    if (roles.size() == s) {
      for (std::size_t r = 0; r < s; ++r) set_row(r, fold_gains(roles[r]));
    } else {
      set_row(0, {1.0f, 0.0f});
      set_row(1, {0.0f, 1.0f});
      for (std::size_t r = 2; r < s; ++r) set_row(r, {kHalfPower, kHalfPower});
    }
  }
  return m;
}

GainMatrix ambisonic_destination(ChannelFormat source, std::size_t s, std::size_t d, const PanInput& pan,
                                 float p0) noexcept {
  GainMatrix m;
  // Channel for channel, an Ambisonics source goes straight through; where the orders differ, the
  // components both sides have are kept.
  if (is_ambisonics(source) && s >= 3) return identity_matrix(std::min(s, d));
  if (s <= 2 && pan.surround) {
    const auto& sp = *pan.surround;
    // A y that is not finite becomes 1, the front, so that a bad value with x at 0 gives azimuth
    // 0.
    const float y = std::isfinite(sp.y) ? std::clamp(sp.y, -1.0f, 1.0f) : 1.0f;
    for (std::size_t c = 0; c < s; ++c) {
      // The offset is added before the clamp, so a stereo source moved sideways narrows against
      // the edge: with sp.x at 0.5 the channels land at -0.5 and 1.0, not 1.5.
      const float x = std::clamp(finite_or(sp.x + channel_offset(s, c), 0.0f), -1.0f, 1.0f);
      // The arguments are x then y, so 0 degrees is the front and positive angles turn right: x =
      // 1, y = 0 gives 90 and x = -1, y = 1 gives -45. A point at the centre has no direction and
      // counts as front.
      const float azimuth = std::abs(x) < 1e-9f && std::abs(y) < 1e-9f
                                ? 0.0f
                                : static_cast<float>(std::atan2(double(x), double(y)) / kDegToRad);
      encode_direction(c, d, m, azimuth, sp.z * 90.0f, sp.divergence);
    }
    return m;
  }
  // Full pan reaches 30 degrees to either side, the angles the azimuth table gives to L and R.
  if (s == 1) {
    encode_direction(0, d, m, p0 * 30.0f, 0.0f, 0.0f);
    return m;
  }
  if (s == 2) {
    encode_direction(0, d, m, -30.0f, 0.0f, 0.0f);
    encode_direction(1, d, m, 30.0f, 0.0f, 0.0f);
    return m;
  }
  // Any other source is encoded speaker by speaker at the angle of its role. LFE has no direction,
  // so its row is left empty.
  const auto roles = source.speaker_order();
  for (std::size_t r = 0; r < roles.size() && r < s; ++r)
    if (roles[r] != Speaker::LFE)
      encode_direction(r, d, m, speaker_azimuth(roles[r]), speaker_elevation(roles[r]), 0.0f);
  return m;
}

GainMatrix speaker_destination(ChannelFormat source, std::size_t s, ChannelFormat destination, std::size_t d,
                               const PanInput& pan, float p0, float p1) noexcept {
  GainMatrix m;
  const auto roles = destination.speaker_order();
  // Without one role per destination column the speakers cannot be placed, so channels go straight
  // across by index. A layout larger than kMatrixSize ends here too, because d has been capped.
  if (roles.size() != d) return identity_matrix(std::min(s, d));
  const Layout layout = layout_of(roles);
  const auto k_l = find_role(roles, Speaker::L);
  const auto k_r = find_role(roles, Speaker::R);
  std::array<float, kMatrixSize> gains{};

  if (s <= 2 && pan.surround) {
    const auto& sp = *pan.surround;
    const float y = std::isfinite(sp.y) ? std::clamp(sp.y, -1.0f, 1.0f) : 1.0f;
    const auto lfe = find_role(roles, Speaker::LFE);
    for (std::size_t c = 0; c < s; ++c) {
      const float x = std::clamp(finite_or(sp.x + channel_offset(s, c), 0.0f), -1.0f, 1.0f);
      dsp::pan::surround_pan(layout.view(), {x, y, sp.z, sp.divergence, sp.center / 100.0f}, gains);
      add_row(m, c, gains, d);
      // A level at or below -143.9 dB, or NaN, sends nothing to the LFE. Others are capped at +12
      // dB and shared among the source channels: 0 dB from a stereo source adds 0.5 per channel,
      // so the pair together sends 1.
      if (lfe && sp.lfe_db > -143.9f)
        m(c, *lfe) += std::pow(10.0f, std::min(sp.lfe_db, 12.0f) / 20.0f) / static_cast<float>(s);
    }
    return m;
  }
  if (s == 1) {
    const auto [left, right] = dsp::pan::stereo_gains(pan.law, p0);
    // A pan needs both ends. If the layout lacks L or R, the row stays as it is and the source is
    // not heard there.
    if (k_l && k_r) {
      m(0, *k_l) += left;
      m(0, *k_r) += right;
    }
    return m;
  }
  if (s == 2) {
    if (k_l && k_r) {
      for (std::size_t r = 0; r < 2; ++r) {
        const auto [left, right] = balance(r == 0 ? p0 : p1);
        m(r, *k_l) += left;
        m(r, *k_r) += right;
      }
    }
    return m;
  }
  if (is_ambisonics(source) && s >= 4) {
    std::size_t n = 0;
    for (Speaker role : roles) n += role != Speaker::LFE ? 1 : 0;
    // The maximum keeps the division valid for a layout that has no speaker but LFE.
    const float inv = 1.0f / static_cast<float>(std::max<std::size_t>(n, 1));
    for (std::size_t k = 0; k < d; ++k) {
      if (roles[k] == Speaker::LFE) continue;
      const double theta = double(speaker_azimuth(roles[k])) * kDegToRad;
      const double phi = double(speaker_elevation(roles[k])) * kDegToRad;
      m(0, k) += inv;
      // The minus sign is there because azimuth grows to the right while this component is
      // positive to the left, as encode_direction writes it. With five speakers inv is 0.2, so L
      // at -30 degrees gets 0.2 of row 0, 0.3 of row 1 and about 0.52 of row 3.
      m(1, k) -= 3.0f * inv * static_cast<float>(std::sin(theta) * std::cos(phi));
      m(2, k) += 3.0f * inv * static_cast<float>(std::sin(phi));
      m(3, k) += 3.0f * inv * static_cast<float>(std::cos(theta) * std::cos(phi));
    }
    return m;
  }
  const auto source_roles = source.speaker_order();
  if (source_roles.size() != s) return identity_matrix(std::min(s, d));
  for (std::size_t r = 0; r < s; ++r) {
    const Speaker role = source_roles[r];
    // A role both layouts have goes across at unity. One the destination lacks is spread over its
    // speakers from the angle of the role, except LFE, which is dropped because it has no angle to
    // pan from.
    if (const auto k = find_role(roles, role)) {
      m(r, *k) += 1.0f;
    } else if (role != Speaker::LFE) {
      dsp::pan::surround_gains_divergent(layout.view(), gains, speaker_azimuth(role), speaker_elevation(role));
      add_row(m, r, gains, d);
    }
  }
  return m;
}

}  // namespace

std::size_t format_channels(model::ChannelFormat format) noexcept {
  auto n = std::size_t(format.channels());
  return n > kMatrixSize ? kMatrixSize : n;
}

// Degrees, negative to the left. The table is indexed by the value of the enumerator, so its order
// must follow model::Speaker; an entry missing at the end would read as 0, the front.
float speaker_azimuth(model::Speaker role) noexcept {
  static constexpr std::array<float, model::kSpeakerCount> kAzimuth = {
      -30.0f,  30.0f,  0.0f,   0.0f,  -110.0f, 110.0f, -15.0f, 15.0f, 180.0f,  -90.0f, 90.0f,
      -150.0f, 150.0f, -60.0f, 60.0f, -45.0f,  45.0f,  -90.0f, 90.0f, -135.0f, 135.0f};
  const auto i = static_cast<std::size_t>(role);
  return i < kAzimuth.size() ? kAzimuth[i] : 0.0f;
}

float speaker_elevation(model::Speaker role) noexcept {
  switch (role) {
    case Speaker::Ltf:
    case Speaker::Rtf:
    case Speaker::Ltm:
    case Speaker::Rtm:
    case Speaker::Ltr:
    case Speaker::Rtr: return 45.0f;
    default: return 0.0f;
  }
}

// An empty result means that these simple rows do not apply and the caller needs the whole matrix.
// When there is one, it equals the first rows pan_matrix gives for the same input.
std::optional<StereoRows> stereo_rows(model::ChannelFormat destination, std::size_t source_channels,
                                      std::size_t destination_channels, const PanInput& pan) noexcept {
  if (destination_channels != 2 || is_ambisonics(destination) || source_channels == 0 || source_channels > 2)
    return std::nullopt;
  return panned_rows(source_channels, pan.law, clamp_pan(pan.pan0), clamp_pan(pan.pan1));
}

// Writes one pair of gains per frame for a moving pan. Any source count but 1 is handled as
// stereo, so pan1 must then be readable for count frames; a mono source leaves it unread. The
// output arrays must not overlap, as __restrict promises the compiler.
void stereo_row_run(std::size_t source_channels, std::uint8_t law, const float* pan0, const float* pan1,
                    std::size_t count, const StereoRowRun& rows) noexcept {
  if (source_channels == 1) {
    // The pan law is dear (a sine, a cosine and two powers): worked out
    // again only where the pan changes.
    std::pair<float, float> g{};
    float last = 0.0f;
    for (std::size_t j = 0; j < count; ++j) {
      const float p = clamp_pan(pan0[j]);
      // The first frame is forced because last starts at 0, a valid pan: a run that begins at the
      // centre would otherwise write the zero gains g starts with. The comparison is sound since
      // clamp_pan has removed NaN.
      if (j == 0 || p != last) g = dsp::pan::stereo_gains(law, p);
      last = p;
      rows.left[0][j] = g.first;
      rows.right[0][j] = g.second;
    }
    return;
  }
  for (std::size_t c = 0; c < 2; ++c) {
    const float* pan = c == 0 ? pan0 : pan1;
    float* __restrict l = rows.left[c];
    float* __restrict r = rows.right[c];
    std::size_t j = 0;
    for (; j < count; ++j) {
      const auto [a, b] = balance(clamp_pan(pan[j]));
      l[j] = a;
      r[j] = b;
    }
  }
}

GainMatrix pan_matrix(model::ChannelFormat source, std::size_t source_channels, model::ChannelFormat destination,
                      std::size_t destination_channels, const PanInput& pan) noexcept {
  const std::size_t s = std::min(source_channels, kMatrixSize);
  const std::size_t d = std::min(destination_channels, kMatrixSize);
  const float p0 = clamp_pan(pan.pan0);
  const float p1 = clamp_pan(pan.pan1);
  // An empty side yields an untouched matrix, before any helper can index into it.
  if (s == 0 || d == 0) return {};
  if (d == 1) {
    // A mono destination is the mean of the two sides of a stereo one. A stereo source panned to
    // -1 and 1 gives {1, 0} and {0, 1}, so each channel arrives at 0.5. The inner call asks for
    // two channels, so it does not come back to this branch.
    const GainMatrix stereo = pan_matrix(source, source_channels, ChannelFormat::Stereo, 2, pan);
    GainMatrix m;
    for (std::size_t r = 0; r < s; ++r) m(r, 0) = (stereo(r, 0) + stereo(r, 1)) * 0.5f;
    return m;
  }
  if (d == 2 && !is_ambisonics(destination)) return stereo_destination(source, s, pan, p0, p1);
  // Equal formats pass through unpanned, but just from three channels up, so that mono and stereo
  // sources still reach the pan code. This must come before the two calls below, which would work
  // out new gains.
  if (source == destination && s >= 3 && s == d) return identity_matrix(s);
  if (is_ambisonics(destination)) return ambisonic_destination(source, s, d, pan, p0);
  return speaker_destination(source, s, destination, d, pan, p0, p1);
}

namespace {

// The sources that reach destination `d` (a term that is not zero, NaN
// included, so that it spreads as the sum would), into `used`; their number.
std::size_t used_sources(const GainMatrix& matrix, std::size_t s_count, std::size_t d,
                         std::array<std::size_t, kMatrixSize>& used) noexcept {
  // The indices are kept in rising order, which fixes the order in which both mixing functions add
  // their terms.
  std::size_t n = 0;
  for (std::size_t s = 0; s < s_count; ++s) {
    const float e = matrix(s, d);
    if (e != 0.0f || std::isnan(e)) used[n++] = s;
  }
  return n;
}

}  // namespace

// Adds frames start to end of the sources into the same frames of the destinations; what is there
// already stays. No destination grows: a short one just ends the work early. The destinations must
// not share memory with the sources, because the pointers below are marked __restrict.
void mix_matrix(std::span<const std::vector<float>> sources, std::size_t start, std::size_t end,
                std::span<std::vector<float>> destinations, float gain, const GainMatrix& matrix) noexcept {
  if (end <= start) return;
  const std::size_t s_count = std::min(sources.size(), kMatrixSize);
  const std::size_t d_count = std::min(destinations.size(), kMatrixSize);
  std::array<std::size_t, kMatrixSize> used{};
  for (std::size_t d = 0; d < d_count; ++d) {
    const std::size_t n = used_sources(matrix, s_count, d, used);
    if (n == 0) continue;
    auto& out = destinations[d];
    const std::size_t stop = std::min(end, out.size());
    // Where every used source reaches, the sums run over plain pointers (one
    // and two sources, the common cases), four frames at a time so that the
    // compiler vectorises them; the rest, past the end of a shorter source,
    // sample by sample.
    std::size_t common = stop;
    for (std::size_t u = 0; u < n; ++u) common = std::min(common, sources[used[u]].size());
    std::size_t j = start;
    if (common > start) {
      float* __restrict o = out.data();
      std::size_t k = start;
      if (n == 1) {
        const float* __restrict a = sources[used[0]].data();
        const float ma = matrix(used[0], d);
        const dsp::Four g4 = dsp::splat4(gain), ma4 = dsp::splat4(ma);
        // The sample is multiplied by the gain first and the matrix term second, as in the loops
        // for single frames, so rounding does not depend on where a block begins. With frames 0 to
        // 9, this loop takes 0 to 7 and the next one 8 and 9.
        for (; k + 4 <= common; k += 4) dsp::store4(o + k, dsp::load4(o + k) + (dsp::load4(a + k) * g4) * ma4);
        for (; k < common; ++k) o[k] += (a[k] * gain) * ma;
        // Moves the general loop past the frames already added, which would otherwise be mixed
        // twice.
        j = common;
      } else if (n == 2) {
        const float* __restrict a = sources[used[0]].data();
        const float* __restrict b = sources[used[1]].data();
        const float ma = matrix(used[0], d);
        const float mb = matrix(used[1], d);
        const dsp::Four g4 = dsp::splat4(gain), ma4 = dsp::splat4(ma), mb4 = dsp::splat4(mb);
        for (; k + 4 <= common; k += 4)
          dsp::store4(o + k, dsp::load4(o + k) + ((dsp::load4(a + k) * g4) * ma4 + (dsp::load4(b + k) * g4) * mb4));
        for (; k < common; ++k) o[k] += (a[k] * gain) * ma + (b[k] * gain) * mb;
        j = common;
      }
    }
    // Takes every frame when three or more sources are used, and otherwise what lies past the
    // shortest one. A source that has ended reads as 0.
    for (; j < stop; ++j) {
      float sum = 0.0f;
      for (std::size_t u = 0; u < n; ++u) {
        const auto& in = sources[used[u]];
        const float x = j < in.size() ? in[j] : 0.0f;
        sum += (x * gain) * matrix(used[u], d);
      }
      out[j] += sum;
    }
  }
}

void mix_matrix_gains(std::span<const std::vector<float>> sources, std::size_t start, std::size_t end,
                      std::span<std::vector<float>> destinations, std::span<const float> gains,
                      const GainMatrix& matrix) noexcept {
  // gains[0] belongs to frame start, not to frame 0, so the range ends where the gains do: start
  // 100 with 64 gains stops at frame 164.
  end = std::min(end, start + gains.size());
  if (end <= start) return;
  const std::size_t s_count = std::min(sources.size(), kMatrixSize);
  const std::size_t d_count = std::min(destinations.size(), kMatrixSize);
  std::array<std::size_t, kMatrixSize> used{};
  for (std::size_t d = 0; d < d_count; ++d) {
    const std::size_t n = used_sources(matrix, s_count, d, used);
    if (n == 0) continue;
    auto& out = destinations[d];
    const std::size_t stop = std::min(end, out.size());
    // Each term as the one-gain mix makes it, so a frame comes out the same
    // whichever of the two mixes it; one and two sources (the common cases)
    // four frames at a time where every used source reaches, in the same
    // order of operations.
    std::size_t common = stop;
    for (std::size_t u = 0; u < n; ++u) common = std::min(common, sources[used[u]].size());
    std::size_t j = start;
    if (common > start && n <= 2) {
      float* __restrict o = out.data();
      const float* __restrict g = gains.data();
      const float* __restrict a = sources[used[0]].data();
      // The single-frame loop starts its sum at 0.0f, which turns a negative zero into a positive
      // one. Adding zero here does the same, so the two paths agree to the bit.
      const dsp::Four zero = dsp::splat4(0.0f), ma4 = dsp::splat4(matrix(used[0], d));
      if (n == 1) {
        for (; j + 4 <= common; j += 4)
          dsp::store4(o + j, dsp::load4(o + j) + (zero + (dsp::load4(a + j) * dsp::load4(g + (j - start))) * ma4));
      } else {
        const float* __restrict b = sources[used[1]].data();
        const dsp::Four mb4 = dsp::splat4(matrix(used[1], d));
        for (; j + 4 <= common; j += 4) {
          const dsp::Four g4 = dsp::load4(g + (j - start));
          dsp::store4(o + j,
                      dsp::load4(o + j) + ((zero + (dsp::load4(a + j) * g4) * ma4) + (dsp::load4(b + j) * g4) * mb4));
        }
      }
    }
    for (; j < stop; ++j) {
      const float gain = gains[j - start];
      float sum = 0.0f;
      for (std::size_t u = 0; u < n; ++u) {
        const auto& in = sources[used[u]];
        const float x = j < in.size() ? in[j] : 0.0f;
        sum += (x * gain) * matrix(used[u], d);
      }
      out[j] += sum;
    }
  }
}

GainMatrix identity_matrix(std::size_t channels) noexcept {
  GainMatrix m;
  for (std::size_t i = 0; i < std::min(channels, kMatrixSize); ++i) m(i, i) = 1.0f;
  return m;
}

void encode_direction(std::size_t row, std::size_t destination_channels, GainMatrix& matrix, float azimuth,
                      float elevation, float spread) noexcept {
  if (row >= kMatrixSize) return;
  const double a = std::isfinite(azimuth) ? double(azimuth) * kDegToRad : 0.0;
  const double e = std::isfinite(elevation) ? double(elevation) * kDegToRad : 0.0;
  const double s = std::isfinite(spread) ? double(spread) : 0.0;
  // A spread from 0 to 1 shrinks the directional parts and leaves the first component whole: 0.25
  // scales them by 0.75, and 1 leaves a sound without direction.
  const double k = 1.0 - std::min(1.0, std::max(0.0, s));
  // The order is omnidirectional, left, up, front. An azimuth of 30 degrees at elevation 0 gives
  // 1, -0.5, 0 and 0.866.
  const std::array<double, 4> components = {1.0, -std::sin(a) * std::cos(e) * k, std::sin(e) * k,
                                            std::cos(a) * std::cos(e) * k};
  const std::size_t n = std::min(destination_channels, kMatrixSize);
  for (std::size_t c = 0; c < n && c < components.size(); ++c) matrix(row, c) += static_cast<float>(components[c]);
}

// An id no bus has gives 0, which callers can tell from a real count. Without a bus the first
// output decides, and a missing, mono or oversized one counts as stereo.
std::size_t output_channels(const model::Session& session, std::optional<std::uint64_t> bus) noexcept {
  if (bus) {
    for (const auto& b : session.busses)
      if (b.id == *bus) return b.format.channels();
    return 0;
  }
  if (session.outputs.empty()) return 2;
  const std::size_t n = session.outputs.front().format.channels();
  return n >= 2 && n <= kMatrixSize ? n : 2;
}

Channels fold_to_stereo(std::span<const std::vector<float>> channels, model::ChannelFormat format) {
  // One or two channels are copied as they are, so a mono input gives one channel back, not two.
  if (channels.size() <= 2) return Channels(channels.begin(), channels.end());
  std::size_t length = 0;
  for (const auto& c : channels) length = std::max(length, c.size());
  Channels out(2, std::vector<float>(length, 0.0f));
  const auto roles = format.speaker_order();
  const auto add = [&](const std::vector<float>& in, float left, float right) {
    for (std::size_t j = 0; j < in.size(); ++j) {
      out[0][j] += in[j] * left;
      out[1][j] += in[j] * right;
    }
  };
  // With a role for each channel, every one is folded by its role. Otherwise just the first is
  // heard, at 0.707 on both sides.
  if (roles.size() == channels.size()) {
    for (std::size_t i = 0; i < channels.size(); ++i) {
      const auto [left, right] = fold_gains(roles[i]);
      add(channels[i], left, right);
    }
  } else {
    add(channels[0], kHalfPower, kHalfPower);
  }
  return out;
}

}  // namespace dravelin::mix

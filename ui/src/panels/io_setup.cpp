// The I/O Setup window's texts and format choices.

#include "ui/panels/io_setup.hpp"

#include <fmt/format.h>

namespace dravelin::ui::panels {

namespace {

// The range is inclusive. Third-order ambisonics, with (3+1)² = 16 channels, still fits, while the
// fourth order with 25 does not.
bool main_output_width(const model::ChannelFormat& f) {
  const std::uint32_t n = f.channels();
  return n >= 2 && n <= 16;
}

std::vector<model::ChannelFormat> make_main_format_choices() {
  using K = model::ChannelFormat::Kind;
  std::vector<model::ChannelFormat> candidates;
  // The kinds are walked by their numeric values, so the list depends on the enum's order:
  // everything up to Atmos712, then the ambisonic orders, then Atmos502 up to the kind just before
  // Ambisonics.
  for (std::size_t k = 0; k <= static_cast<std::size_t>(K::Atmos712); ++k) candidates.emplace_back(static_cast<K>(k));
  for (std::uint8_t order = model::ChannelFormat::kMinOrder; order <= model::ChannelFormat::kMaxOrder; ++order)
    candidates.push_back(model::ChannelFormat::ambisonics(order));
  for (std::size_t k = static_cast<std::size_t>(K::Atmos502); k < static_cast<std::size_t>(K::Ambisonics); ++k)
    candidates.emplace_back(static_cast<K>(k));
  std::vector<model::ChannelFormat> out;
  for (const model::ChannelFormat& f : candidates)
    if (main_output_width(f)) out.push_back(f);
  return out;
}

}  // namespace

// Shows stereo when there is no output or the first one has a width outside the choices, so the
// window never shows a main format it could not offer by width.
model::ChannelFormat main_format_shown(const model::Session& session) {
  if (session.outputs.empty() || !main_output_width(session.outputs.front().format))
    return model::ChannelFormat::Stereo;
  return session.outputs.front().format;
}

const std::vector<model::ChannelFormat>& main_format_choices() {
  // Built once, on the first call; the reference stays valid afterwards.
  static const std::vector<model::ChannelFormat> choices = make_main_format_choices();
  return choices;
}

std::string new_bus_name(std::size_t bus_count) { return fmt::format("Bus {}", bus_count + 1); }

std::string output_row_text(const model::OutputPath& output) {
  // Channels are stored from zero and shown from one.
  return fmt::format("{} — {} from channel {}", output.name, output.format.label(),
                     static_cast<unsigned>(output.first_channel) + 1);
}

}  // namespace dravelin::ui::panels

/*
 * Turns an error's kind into one sentence for the user, putting in the subject and message where
 * that kind's wording has room for them; the unsupported kind gets a fixed text.
 */
#include "vst3_host/error.hpp"

#include <fmt/format.h>

namespace dravelin::vst3_host {

std::string Vst3Error::display() const {
  switch (kind) {
    case Kind::Load: return fmt::format("cannot load VST3 plugin {}: {}", subject, message);
    case Kind::NotFound: return fmt::format("no VST3 plugin `{}`", subject);
    case Kind::Create: return fmt::format("cannot create VST3 plugin `{}`: {}", subject, message);
    case Kind::Processing: return fmt::format("VST3 processing: {}", message);
    case Kind::Unsupported: break;
  }
  return "VST3 plugins are not supported on this platform";
}

}  // namespace dravelin::vst3_host

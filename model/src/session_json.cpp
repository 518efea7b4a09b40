// The session document: writing, the version gate, reading and repair.

#include "document_writer.hpp"
#include "model/json_forms.hpp"
#include "model/session.hpp"

#include "common/atomic_file.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <limits>

namespace dravelin::model {

namespace {

constexpr std::string_view kNotASessionText = "not a Dravelin session: {}";
constexpr std::string_view kTooNewText = "session file version {} is newer than this Dravelin supports";
constexpr std::string_view kMissingFormatVersion = "missing format_version";
constexpr std::string_view kNonFiniteText = "the session holds a number that is not finite";

// Versions up to this one are read; later ones are refused.
constexpr std::uint64_t kNewestFormatVersion = 1;

SessionLoadError not_a_session(std::string reason) {
  return SessionLoadError{SessionLoadError::NotASession{std::move(reason)}};
}

}  // namespace

std::string SessionLoadError::message() const {
  if (const auto* e = std::get_if<NotASession>(&kind)) return fmt::format(fmt::runtime(kNotASessionText), e->reason);
  return fmt::format(fmt::runtime(kTooNewText), std::get<TooNew>(kind).version);
}

std::expected<std::string, std::string> Session::to_json() const {
  bool non_finite = false;
  std::string text = json::write_checked(*this, json::Style::Pretty, non_finite);
  if (!non_finite) return text;
  // The document has no form for such a number: write what loading the
  // document would give, the repaired session.
  Session repaired = *this;
  repaired.sanitize();
  text = json::write_checked(repaired, json::Style::Pretty, non_finite);
  if (non_finite) return std::unexpected(std::string(kNonFiniteText));
  return text;
}

std::expected<Session, SessionLoadError> Session::from_json(std::string_view text) {
  auto tree = json::parse(text);
  if (!tree) return std::unexpected(not_a_session(tree.error().text()));

  // The version gate: a non-negative integer under `format_version` of a
  // top-level object (the parser keeps non-negative integers unsigned and
  // everything with a fraction or an exponent as a float).
  if (!tree->is_object()) return std::unexpected(not_a_session(std::string(kMissingFormatVersion)));
  const auto version = tree->find("format_version");
  if (version == tree->end() || !version->is_number_unsigned())
    return std::unexpected(not_a_session(std::string(kMissingFormatVersion)));
  const auto v = version->get<std::uint64_t>();
  if (v > kNewestFormatVersion) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
    return std::unexpected(SessionLoadError{SessionLoadError::TooNew{std::uint32_t(v > kMax ? kMax : v)}});
  }

  auto session = json::from_value<Session>(*tree);
  *tree = nullptr;  // the tree of a large document is large: free it before the repair
  if (!session) return std::unexpected(not_a_session(std::move(session.error().message)));
  session->sanitize();
  return std::move(*session);
}

std::expected<void, std::string> Session::write_file(const std::filesystem::path& path) const {
  auto text = to_json();
  if (!text) return std::unexpected(fmt::format("{}: {}", path.string(), text.error()));
  if (auto w = write_file_atomic(path, *text); !w)
    return std::unexpected(fmt::format("{}: {}", path.string(), w.error()));
  return {};
}

}  // namespace dravelin::model

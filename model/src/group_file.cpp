// The clip-group document and the recording record: reading straight from
// text, writing, and writing to a file.

#include "document_writer.hpp"
#include "model/group_file.hpp"
#include "model/json_forms.hpp"
#include "model/recording.hpp"

#include "common/atomic_file.hpp"

#include <fmt/format.h>

namespace dravelin::model {

namespace {

// The Error is flattened by text(), which adds line and column when it has a position, so callers
// receive one printable string.
template <class T>
std::expected<T, std::string> read_document(std::string_view bytes) {
  auto r = json::from_text<T>(bytes);
  if (!r) return std::unexpected(r.error().text());
  return std::move(*r);
}

std::expected<void, std::string> write_document(const std::filesystem::path& path, std::string_view text) {
  // The path goes in front of the writer's message so that a caller who shows the error alone
  // still names the file.
  if (auto w = write_file_atomic(path, text); !w)
    return std::unexpected(fmt::format("{}: {}", path.string(), w.error()));
  return {};
}

}  // namespace

std::expected<GroupFile, std::string> GroupFile::from_json(std::string_view bytes) {
  return read_document<GroupFile>(bytes);
}

std::string GroupFile::to_json() const {
  bool non_finite = false;
  // The first attempt writes *this directly, so a document whose floats are finite is not copied.
  // The repair runs on a copy because this method is const, and the clips in memory keep their
  // values.
  std::string text = json::write_checked(*this, json::Style::Pretty, non_finite);
  if (!non_finite) return text;
  // Only clips hold floats, and their repair makes every one of them finite.
  GroupFile repaired = *this;
  for (auto& lane : repaired.lanes)
    for (Clip& c : lane) c.sanitize();
  // The flag is passed again because the call requires it; its second result is not read.
  return json::write_checked(repaired, json::Style::Pretty, non_finite);
}

std::expected<void, std::string> GroupFile::write_file(const std::filesystem::path& path) const {
  return write_document(path, to_json());
}

std::expected<Recording, std::string> Recording::from_json(std::string_view bytes) {
  return read_document<Recording>(bytes);
}

std::string Recording::to_json() const { return json::to_text(*this, json::Style::Compact); }

std::expected<void, std::string> Recording::write_file(const std::filesystem::path& path) const {
  return write_document(path, to_json());
}

}  // namespace dravelin::model

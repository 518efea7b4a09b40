#pragma once
// The error type of the VST3 host, with its fixed display texts.

#include <string>

namespace dravelin::vst3_host {

struct Vst3Error {
  enum class Kind { Load, NotFound, Create, Processing, Unsupported };

  Kind kind = Kind::Load;
  // Load: the path and the message; NotFound: the id (in `subject`);
  // Create: the name and the message; Processing: the message.
  std::string subject;
  std::string message;

  static Vst3Error load(std::string path, std::string message) {
    return {Kind::Load, std::move(path), std::move(message)};
  }
  static Vst3Error not_found(std::string id) { return {Kind::NotFound, std::move(id), {}}; }
  static Vst3Error create(std::string name, std::string message) {
    return {Kind::Create, std::move(name), std::move(message)};
  }
  static Vst3Error processing(std::string message) { return {Kind::Processing, {}, std::move(message)}; }

  // "cannot load VST3 plugin {}: {}", "no VST3 plugin `{}`", "cannot create
  // VST3 plugin `{}`: {}", "VST3 processing: {}", "VST3 plugins are not
  // supported on this platform".
  std::string display() const;

  bool operator==(const Vst3Error&) const = default;
};

}  // namespace dravelin::vst3_host

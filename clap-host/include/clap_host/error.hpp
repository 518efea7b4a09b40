#pragma once
// The error of the CLAP host, with its display texts.

#include <string>
#include <variant>

namespace dravelin::clap_host {

struct ClapError {
  enum class Kind { Load, NotFound, Create, Processing, Unsupported };
  Kind kind = Kind::Load;
  // Load: the module path; NotFound and Create: the identifier.
  std::string subject;
  std::string message;

  static ClapError load(std::string path, std::string message) {
    return {Kind::Load, std::move(path), std::move(message)};
  }
  static ClapError not_found(std::string id) { return {Kind::NotFound, std::move(id), {}}; }
  static ClapError create(std::string id, std::string message) {
    return {Kind::Create, std::move(id), std::move(message)};
  }
  static ClapError processing(std::string message) { return {Kind::Processing, {}, std::move(message)}; }

  // "cannot load CLAP plugin {}: {}", "no CLAP plugin `{}`",
  // "cannot create CLAP plugin `{}`: {}", "CLAP processing: {}",
  // "CLAP plugins are not supported on this platform".
  std::string text() const;

  bool operator==(const ClapError&) const = default;
};

}  // namespace dravelin::clap_host

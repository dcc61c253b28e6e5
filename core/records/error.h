#pragma once
// The one error of the record store and of every record subsystem built on it.

#include <cstdint>
#include <string>
#include <variant>

namespace tivro::core::records {

struct RecordError {
  enum class Kind {
    Storage,
    Invalid,
    NotFound,
    Erased,
    AlreadyExists,
    StaleGeneration,
    InvalidTransition,
    SchemaTooNew,
    Unsupported,
  };
  Kind kind = Kind::Storage;
  // Storage/Invalid: the message; NotFound..StaleGeneration: the record id; InvalidTransition: `from`;
  // Unsupported: the static text.
  std::string text;
  std::string to;          // InvalidTransition
  std::int64_t found = 0;  // SchemaTooNew
  std::int64_t supported = 0;

  static RecordError storage(std::string m) { return {Kind::Storage, std::move(m)}; }
  static RecordError invalid(std::string m) { return {Kind::Invalid, std::move(m)}; }
  static RecordError not_found(std::string id) { return {Kind::NotFound, std::move(id)}; }
  static RecordError erased(std::string id) { return {Kind::Erased, std::move(id)}; }
  static RecordError already_exists(std::string id) { return {Kind::AlreadyExists, std::move(id)}; }
  static RecordError stale_generation(std::string id) { return {Kind::StaleGeneration, std::move(id)}; }
  static RecordError invalid_transition(std::string from, std::string to) {
    return {Kind::InvalidTransition, std::move(from), std::move(to)};
  }
  static RecordError schema_too_new(std::int64_t found, std::int64_t supported) {
    return {Kind::SchemaTooNew, {}, {}, found, supported};
  }
  static RecordError unsupported(std::string what) { return {Kind::Unsupported, std::move(what)}; }

  std::string display() const;
  bool operator==(const RecordError&) const = default;
};

}  // namespace tivro::core::records

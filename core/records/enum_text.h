#pragma once
// Closed enumerations of the record store are stored, shown, parsed and exchanged as the same lower
// snake_case texts, registered with TIVRO_ENUM_TEXTS (core/enum_text.h). At the record store's
// boundary an unknown text is a RecordError.

#include <expected>
#include <string_view>

#include "core/enum_text.h"
#include "core/records/error.h"

namespace tivro::core::records {

template <TextEnum E>
std::string_view as_str(E value) {
  return enum_text(value);
}

// An unknown text is RecordError::Invalid "unknown <Type> '<text>'".
template <TextEnum E>
[[nodiscard]] std::expected<E, RecordError> parse_enum(std::string_view text) {
  auto value = parse_enum_text<E>(text);
  if (!value) return std::unexpected(RecordError::invalid(value.error().message()));
  return *value;
}

}  // namespace tivro::core::records

#pragma once
// UUID text and random (version 4) UUIDs, on libuuid. Time-ordered version 7 identifiers of the
// record store are core::records::RecordId::new_v7 (libuuid has no version 7).

#include <cstdint>
#include <span>
#include <string>

namespace tivro::core {

// A random version-4 UUID, lower-case and hyphenated (8-4-4-4-12).
std::string new_uuid_v4();

// The lower-case hyphenated text of a UUID's 16 bytes.
std::string format_uuid(std::span<const std::uint8_t, 16> bytes);

}  // namespace tivro::core

#pragma once
// The records tables at their current shape: the record header, parent links, the fourteen payload
// tables, the local key/value table and the version ledger, with their indexes and triggers.

#include <expected>
#include <string_view>

#include "core/records/sqlcipher.h"

namespace tivro::core::records {

// The statements that create the header, payload and local tables (idempotent).
std::string_view header_payload_local_schema();

// Source roots, files, chunks, vectors, assignments, exclusions, the term and keyword indexes and
// their triggers.
std::string_view sources_files_search_schema();

// Creates every records table that does not exist yet.
[[nodiscard]] std::expected<void, RecordError> create_records_tables(Connection& connection);

// The payload table of each kind.
std::string_view payload_table(RecordKind kind);

}  // namespace tivro::core::records

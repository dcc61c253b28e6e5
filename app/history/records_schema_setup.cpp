#include "app/history/records_schema_setup.h"

#include "core/records/schema.h"

namespace tivro::history {

std::expected<void, core::records::RecordError> setup_records_schema(core::records::Connection& connection) {
  return core::records::create_records_tables(connection);
}

}  // namespace tivro::history

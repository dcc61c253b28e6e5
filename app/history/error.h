#pragma once
// The one error of the history store, its database and its retention: what went wrong, for callers
// to branch on, and the message shown.

#include "core/expected.h"

namespace tivro::history {

enum class HistoryErrorKind {
  Locked,    // history is locked: no vault key, or the database is closed
  Vault,     // the vault failed otherwise (see the message)
  Database,  // a database statement or row failed
  Io,        // reading, writing or listing a file failed
  Cipher,    // the older history cipher failed
  Corrupt,   // stored content is not what it must be
};
using HistoryError = core::Error<HistoryErrorKind>;

}  // namespace tivro::history

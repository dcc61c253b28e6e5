#pragma once
// The one error of the vault: what went wrong, for callers to branch on, and the message shown.

#include "core/expected.h"

namespace tivro::security::vault {

enum class VaultErrorKind {
  Locked,           // no master key in memory (or no remembered passphrase to get one)
  NotConfigured,    // there is no vault configuration
  AlreadyExists,    // a vault is already configured
  Mismatch,         // the data was sealed by another vault
  WrongPassphrase,  // the passphrase does not open the wrapped key
  InvalidInput,     // a passphrase or recovery phrase that cannot be used
  Corrupt,          // stored vault data (configuration, envelope, wrapped key) is unreadable
  Crypto,           // the cipher or key-derivation library failed
  Io,               // reading or writing a vault file failed
  SecretStore,      // the store of the remembered passphrase failed
};
using VaultError = core::Error<VaultErrorKind>;

}  // namespace tivro::security::vault

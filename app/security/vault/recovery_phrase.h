#pragma once
// The recovery phrase: the BIP-39 English mnemonic of the 32-byte master key itself (24 words).

#include <expected>
#include <string>
#include <string_view>

#include "app/security/vault/error.h"
#include "app/security/vault/secret_key.h"

namespace tivro::security::vault {

std::string recovery_phrase_for_key(const SecretKey& key);
// Splits at any white space; errors (InvalidInput) "Invalid recovery phrase" and "Invalid recovery
// phrase length".
[[nodiscard]] std::expected<SecretKey, VaultError> recovery_key_from_phrase(std::string_view text);

}  // namespace tivro::security::vault

#pragma once
// The wrapped-key file vault/vault.json and the passphrase-based key derivations. Files written in
// this format must keep opening across versions, so its constants are part of the stored format.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "app/security/vault/crypto.h"
#include "app/security/vault/error.h"
#include "app/security/vault/secret_key.h"
#include "core/json.h"

namespace tivro::security::vault {

struct VaultConfig {
  std::uint32_t version = 2;
  std::string kdf_salt;  // Base64 of 16 bytes
  std::uint32_t kdf_iterations = 0;
  std::uint32_t kdf_memory_kib = 0;
  std::uint32_t kdf_time_cost = 0;
  std::uint32_t kdf_parallelism = 0;
  std::string wrapped_key;  // Base64 of 48 bytes
  std::string wrap_nonce;   // Base64 of 12 bytes
  bool operator==(const VaultConfig&) const = default;
};

// The Argon2id strength of a newly written configuration, unless the environment asks otherwise.
inline constexpr std::uint32_t kArgonMemoryKib = 65536;
inline constexpr std::uint32_t kArgonTimeCost = 3;
inline constexpr std::uint32_t kArgonParallelism = 1;

// Environment settings that lower the strength of configurations written from now on; the tests set
// them so that creating a vault costs milliseconds. An existing configuration always unlocks with the
// parameters stored in it.
inline constexpr const char* kArgonMemoryKibEnv = "TIVRO_VAULT_KDF_MEMORY_KIB";
inline constexpr const char* kArgonTimeCostEnv = "TIVRO_VAULT_KDF_TIME_COST";

// The parameters new_config_for_key writes: the constants above, each replaced by its environment
// setting when that is a positive decimal number. Read afresh on every call.
Argon2Params new_vault_kdf();

// Parses vault.json; the error (Corrupt) names what is wrong.
[[nodiscard]] std::expected<VaultConfig, VaultError> parse_config(std::string_view text);
// Pretty JSON (two-space indentation), members in the stored order.
std::string serialize_config(const VaultConfig& config);
[[nodiscard]] std::expected<void, VaultError> write_config(const std::filesystem::path& path,
                                                           const VaultConfig& config);

// Trimmed of Unicode white space, at least 12 Unicode scalar values (else InvalidInput).
[[nodiscard]] std::expected<void, VaultError> validate_passphrase(std::string_view passphrase);

[[nodiscard]] std::expected<std::string, VaultError> decode_salt(const VaultConfig& config);
[[nodiscard]] std::expected<SecretKey, VaultError> derive_wrapping_key(const VaultConfig& config,
                                                                       std::string_view passphrase,
                                                                       std::string_view salt);
// A version 2 configuration wrapping `master_key` under the passphrase with a fresh salt and nonce.
[[nodiscard]] std::expected<VaultConfig, VaultError> new_config_for_key(const SecretKey& master_key,
                                                                        std::string_view passphrase);
// WrongPassphrase when the passphrase does not open the wrapped key.
[[nodiscard]] std::expected<SecretKey, VaultError> unwrap_master_key(const VaultConfig& config,
                                                                     std::string_view passphrase);
SecretKey derive_legacy_history_key(std::string_view passphrase);

// The SQLCipher raw-key form of a database key: x'<64 lowercase hex digits>'.
std::string sqlcipher_raw_key(const SecretKey& key);

// Writes bytes to a uniquely named temporary file beside `path`, syncs it, renames it over `path` and
// syncs the folder. `what` names the file in the messages ("vault config"); errors are Io.
// `before_rename` runs after the temporary file is synced (tests use it to stop the process there).
[[nodiscard]] std::expected<void, VaultError> write_atomically(
    const std::filesystem::path& path, std::string_view bytes, std::string_view what,
    const std::function<void()>& before_rename = {});

}  // namespace tivro::security::vault

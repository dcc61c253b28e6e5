#include "app/security/vault/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "app/security/vault/crypto.h"
#include "core/expected.h"
#include "core/hex.h"
#include "core/utf8.h"

namespace tivro::security::vault {

namespace {

constexpr std::size_t kSaltLen = 16;
constexpr std::size_t kNonceLen = 12;
constexpr char kLegacySalt[] = "orbit_ledger_seeds_k7";
constexpr std::uint32_t kLegacyIterations = 100000;

std::expected<std::uint32_t, std::string> read_u32(const core::Json& obj, const char* key, bool required) {
  auto it = obj.find(key);
  if (it == obj.end()) {
    if (required) return std::unexpected("missing field `" + std::string(key) + "`");
    return 0u;
  }
  if (!it->is_number_unsigned() || it->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected("invalid type for field `" + std::string(key) + "`: expected u32");
  return static_cast<std::uint32_t>(it->get<std::uint64_t>());
}

std::expected<std::string, std::string> read_string(const core::Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return std::unexpected("missing field `" + std::string(key) + "`");
  if (!it->is_string())
    return std::unexpected("invalid type for field `" + std::string(key) + "`: expected a string");
  return it->get<std::string>();
}

std::uint32_t env_u32_or(const char* name, std::uint32_t fallback) {
  const char* raw = std::getenv(name);
  if (raw == nullptr) return fallback;
  const std::string_view text(raw);
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value == 0) return fallback;
  return value;
}

}  // namespace

Argon2Params new_vault_kdf() {
  Argon2Params kdf;
  kdf.memory_kib = env_u32_or(kArgonMemoryKibEnv, kArgonMemoryKib);
  kdf.time_cost = env_u32_or(kArgonTimeCostEnv, kArgonTimeCost);
  kdf.parallelism = kArgonParallelism;
  return kdf;
}

std::expected<VaultConfig, VaultError> parse_config(std::string_view text) {
  auto corrupt = [](std::string message) { return core::fail(VaultErrorKind::Corrupt, std::move(message)); };
  auto doc = core::parse_json(text);
  if (!doc) return corrupt(doc.error().message);
  if (!doc->is_object()) return corrupt("expected a JSON object");
  VaultConfig c;
  auto version = read_u32(*doc, "version", true);
  if (!version) return corrupt(version.error());
  c.version = *version;
  for (auto [key, field] : {std::pair{"kdfSalt", &c.kdf_salt}, std::pair{"wrappedKey", &c.wrapped_key},
                            std::pair{"wrapNonce", &c.wrap_nonce}}) {
    auto v = read_string(*doc, key);
    if (!v) return corrupt(v.error());
    *field = std::move(*v);
  }
  for (auto [key, field] :
       {std::pair{"kdfIterations", &c.kdf_iterations}, std::pair{"kdfMemoryKib", &c.kdf_memory_kib},
        std::pair{"kdfTimeCost", &c.kdf_time_cost}, std::pair{"kdfParallelism", &c.kdf_parallelism}}) {
    auto v = read_u32(*doc, key, false);
    if (!v) return corrupt(v.error());
    *field = *v;
  }
  return c;
}

std::string serialize_config(const VaultConfig& c) {
  // nlohmann's ordered_json keeps the member order of the stored format.
  nlohmann::ordered_json j;
  j["version"] = c.version;
  j["kdfSalt"] = c.kdf_salt;
  j["kdfIterations"] = c.kdf_iterations;
  j["kdfMemoryKib"] = c.kdf_memory_kib;
  j["kdfTimeCost"] = c.kdf_time_cost;
  j["kdfParallelism"] = c.kdf_parallelism;
  j["wrappedKey"] = c.wrapped_key;
  j["wrapNonce"] = c.wrap_nonce;
  return j.dump(2);
}

std::expected<void, VaultError> write_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                 std::string_view what,
                                                 const std::function<void()>& before_rename) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::string tmpl = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0)
    return core::fail(VaultErrorKind::Io, "Failed to create temporary " + std::string(what) + " in " +
                                              folder.string() + ": " + std::strerror(errno));
  auto fail = [&](std::string message) -> std::expected<void, VaultError> {
    message += ": ";
    message += std::strerror(errno);
    ::close(fd);
    ::unlink(tmpl.c_str());
    return core::fail(VaultErrorKind::Io, std::move(message));
  };
  ::fchmod(fd, 0600);
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("Failed to write temporary " + std::string(what));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail("Failed to sync temporary " + std::string(what));
  ::close(fd);
  if (before_rename) before_rename();
  if (::rename(tmpl.c_str(), path.c_str()) != 0) {
    std::string message = "Failed to atomically replace " + std::string(what) + " " + path.string() + ": " +
                          std::strerror(errno);
    ::unlink(tmpl.c_str());
    return core::fail(VaultErrorKind::Io, std::move(message));
  }
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || ::fsync(dir) != 0) {
    std::string message =
        "Failed to sync " + std::string(what) + " directory " + folder.string() + ": " + std::strerror(errno);
    if (dir >= 0) ::close(dir);
    return core::fail(VaultErrorKind::Io, std::move(message));
  }
  ::close(dir);
  return {};
}

std::expected<void, VaultError> write_config(const std::filesystem::path& path, const VaultConfig& config) {
  return write_atomically(path, serialize_config(config), "vault config");
}

std::expected<void, VaultError> validate_passphrase(std::string_view passphrase) {
  std::size_t count = 0, trailing_spaces = 0;
  bool started = false;
  for (const auto& ch : core::decode_utf8_chars(passphrase)) {
    const bool space = core::is_unicode_white_space(ch.cp);
    if (!started) {
      if (space) continue;
      started = true;
    }
    // Each byte of an ill-formed sequence counts as one character.
    const std::size_t chars = ch.valid ? 1 : ch.length;
    count += chars;
    trailing_spaces = space ? trailing_spaces + chars : 0;
  }
  if (count - trailing_spaces < 12)
    return core::fail(VaultErrorKind::InvalidInput, "Password must be at least 12 characters.");
  return {};
}

std::expected<std::string, VaultError> decode_salt(const VaultConfig& config) {
  auto salt = base64_decode(config.kdf_salt);
  if (!salt) return core::fail(VaultErrorKind::Corrupt, "Invalid vault salt encoding");
  if (salt->size() != kSaltLen) return core::fail(VaultErrorKind::Corrupt, "Invalid vault salt length");
  return *salt;
}

std::expected<SecretKey, VaultError> derive_wrapping_key(const VaultConfig& config,
                                                         std::string_view passphrase, std::string_view salt) {
  if (config.version == 1) return pbkdf2_sha256(passphrase, salt, config.kdf_iterations);
  return argon2id(passphrase, salt, {config.kdf_memory_kib, config.kdf_time_cost, config.kdf_parallelism});
}

std::expected<VaultConfig, VaultError> new_config_for_key(const SecretKey& master_key,
                                                          std::string_view passphrase) {
  TIVRO_TRY_VOID(validate_passphrase(passphrase));
  const std::string salt = random_bytes(kSaltLen);
  const std::string nonce = random_bytes(kNonceLen);
  VaultConfig c;
  c.version = 2;
  c.kdf_salt = base64_encode(salt);
  c.kdf_iterations = 0;
  const Argon2Params kdf = new_vault_kdf();
  c.kdf_memory_kib = kdf.memory_kib;
  c.kdf_time_cost = kdf.time_cost;
  c.kdf_parallelism = kdf.parallelism;
  c.wrap_nonce = base64_encode(nonce);
  auto wrapping = derive_wrapping_key(c, passphrase, salt);
  if (!wrapping) return std::unexpected(wrapping.error());
  auto sealed = chacha_seal(*wrapping, nonce, master_key.view());
  if (!sealed)
    return core::fail(VaultErrorKind::Crypto, "Failed to wrap vault key: " + sealed.error().message);
  c.wrapped_key = base64_encode(*sealed);
  return c;
}

std::expected<SecretKey, VaultError> unwrap_master_key(const VaultConfig& config,
                                                       std::string_view passphrase) {
  if (config.version != 1 && config.version != 2)
    return core::fail(VaultErrorKind::Corrupt, "Unsupported vault config version");
  auto salt = decode_salt(config);
  if (!salt) return std::unexpected(salt.error());
  auto nonce = base64_decode(config.wrap_nonce);
  if (!nonce) return core::fail(VaultErrorKind::Corrupt, "Invalid vault wrap nonce");
  auto wrapped = base64_decode(config.wrapped_key);
  if (!wrapped) return core::fail(VaultErrorKind::Corrupt, "Invalid wrapped vault key");
  if (nonce->size() != kNonceLen)
    return core::fail(VaultErrorKind::Corrupt, "Invalid vault wrap nonce length");
  auto wrapping = derive_wrapping_key(config, passphrase, *salt);
  if (!wrapping) return std::unexpected(wrapping.error());
  auto plain = chacha_open(*wrapping, *nonce, *wrapped);
  if (!plain) return core::fail(VaultErrorKind::WrongPassphrase, "Invalid vault passphrase");
  if (plain->size() != SecretKey::kSize) {
    wipe(*plain);
    return core::fail(VaultErrorKind::Corrupt, "Invalid vault key length");
  }
  SecretKey key(reinterpret_cast<const std::uint8_t*>(plain->data()));
  wipe(*plain);
  return key;
}

SecretKey derive_legacy_history_key(std::string_view passphrase) {
  // The fixed iteration count is within the bound, so this cannot fail.
  return *pbkdf2_sha256(passphrase, std::string_view(kLegacySalt, sizeof kLegacySalt - 1), kLegacyIterations);
}

std::string sqlcipher_raw_key(const SecretKey& key) {
  return "x'" + core::hex_lower(key.view()) + "'";
}

}  // namespace tivro::security::vault

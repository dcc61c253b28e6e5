#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "app/security/vault/config.h"
#include "app/security/vault/crypto.h"
#include "app/security/vault/envelope.h"
#include "app/security/vault/recovery_phrase.h"
#include "core/atomic_file.h"
#include "tests/support/temp_dir.h"

namespace tivro::security::vault {
namespace {

const std::string kPass = "correct horse battery";

SecretKey key_of(char fill) {
  std::string raw(32, fill);
  return SecretKey(reinterpret_cast<const std::uint8_t*>(raw.data()));
}

// The one test at full strength: the program's defaults, with no environment setting lowering them.
TEST(VaultConfigTest, FreshConfigHasTheStoredShapeAndUnwraps) {
  SecretKey master = random_key();
  VaultConfig config;
  {
    testing::ScopedEnv memory(kArgonMemoryKibEnv, nullptr);
    testing::ScopedEnv time(kArgonTimeCostEnv, nullptr);
    config = new_config_for_key(master, kPass).value();
  }
  EXPECT_EQ(config.kdf_memory_kib, 65536u);
  EXPECT_EQ(config.kdf_time_cost, 3u);
  EXPECT_EQ(config.kdf_parallelism, 1u);
  EXPECT_EQ(config.kdf_iterations, 0u);
  EXPECT_EQ(config.version, 2u);
  EXPECT_EQ(base64_decode(config.kdf_salt)->size(), 16u);
  EXPECT_EQ(base64_decode(config.wrap_nonce)->size(), 12u);
  EXPECT_EQ(base64_decode(config.wrapped_key)->size(), 48u);
  EXPECT_EQ(config.kdf_salt.size(), 24u);
  EXPECT_EQ(config.wrapped_key.size(), 64u);
  EXPECT_EQ(config.wrap_nonce.size(), 16u);
  const std::string text = serialize_config(config);
  EXPECT_EQ(text.substr(0, 2 + 2 + 9), "{\n  \"version\"");
  EXPECT_LT(text.find("kdfSalt"), text.find("kdfIterations"));
  EXPECT_LT(text.find("kdfParallelism"), text.find("wrappedKey"));
  EXPECT_EQ(parse_config(text).value(), config);
  // Unlocking uses the stored parameters, whatever new configurations would be written with.
  testing::ScopedEnv memory(kArgonMemoryKibEnv, "64");
  testing::ScopedEnv time(kArgonTimeCostEnv, "1");
  EXPECT_EQ(unwrap_master_key(config, kPass).value(), master);
  EXPECT_EQ(unwrap_master_key(config, "wrong passphrase!").error(),
            (VaultError{VaultErrorKind::WrongPassphrase, "Invalid vault passphrase"}));
}

TEST(VaultConfigTest, NewConfigsTakeTheirStrengthFromTheEnvironment) {
  {
    testing::ScopedEnv memory(kArgonMemoryKibEnv, "64");
    testing::ScopedEnv time(kArgonTimeCostEnv, "2");
    SecretKey master = random_key();
    auto config = new_config_for_key(master, kPass).value();
    EXPECT_EQ(config.kdf_memory_kib, 64u);
    EXPECT_EQ(config.kdf_time_cost, 2u);
    EXPECT_EQ(config.kdf_parallelism, 1u);
    EXPECT_EQ(unwrap_master_key(parse_config(serialize_config(config)).value(), kPass).value(), master);
  }
  // Anything but a positive decimal number leaves the full-strength value.
  struct Case {
    const char* value;
    std::uint32_t memory_kib;
    std::uint32_t time_cost;
  };
  const std::vector<Case> cases = {
      {nullptr, 65536, 3}, {"", 65536, 3},    {"0", 65536, 3},          {"-64", 65536, 3},
      {"64k", 65536, 3},   {" 64", 65536, 3}, {"4294967296", 65536, 3}, {"128", 128, 128},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    testing::ScopedEnv memory(kArgonMemoryKibEnv, c.value);
    testing::ScopedEnv time(kArgonTimeCostEnv, c.value);
    const Argon2Params kdf = new_vault_kdf();
    EXPECT_EQ(kdf.memory_kib, c.memory_kib);
    EXPECT_EQ(kdf.time_cost, c.time_cost);
    EXPECT_EQ(kdf.parallelism, 1u);
  }
}

TEST(VaultConfigTest, UnwrapChecksInOrder) {
  SecretKey master = random_key();
  const VaultConfig good = new_config_for_key(master, kPass).value();
  struct Case {
    const char* name;
    std::function<void(VaultConfig&)> edit;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"version 3", [](VaultConfig& c) { c.version = 3; }, "Unsupported vault config version"},
      {"salt not base64", [](VaultConfig& c) { c.kdf_salt = "***"; }, "Invalid vault salt encoding"},
      {"salt 15 bytes", [](VaultConfig& c) { c.kdf_salt = base64_encode(std::string(15, 'a')); },
       "Invalid vault salt length"},
      {"nonce not base64", [](VaultConfig& c) { c.wrap_nonce = "!"; }, "Invalid vault wrap nonce"},
      {"key not base64", [](VaultConfig& c) { c.wrapped_key = "a"; }, "Invalid wrapped vault key"},
      {"nonce length", [](VaultConfig& c) { c.wrap_nonce = base64_encode("short"); },
       "Invalid vault wrap nonce length"},
      {"argon memory missing", [](VaultConfig& c) { c.kdf_memory_kib = 0; },
       "Invalid vault KDF parameters: "},
      {"argon time 0", [](VaultConfig& c) { c.kdf_time_cost = 0; }, "Invalid vault KDF parameters: "},
      {"argon lanes 0", [](VaultConfig& c) { c.kdf_parallelism = 0; }, "Invalid vault KDF parameters: "},
      // Bounds that keep a damaged file from demanding terabytes of memory or days of work.
      {"argon memory huge", [](VaultConfig& c) { c.kdf_memory_kib = 0xFFFFFFF0u; },
       "Invalid vault KDF parameters: "},
      {"argon time huge", [](VaultConfig& c) { c.kdf_time_cost = 1000000; },
       "Invalid vault KDF parameters: "},
      {"pbkdf2 huge", [](VaultConfig& c) { c.version = 1, c.kdf_iterations = 0xFFFFFFFFu; },
       "Invalid vault KDF parameters: "},
      {"non-canonical base64 salt",
       [](VaultConfig& c) {
         c.kdf_salt.back() = '=';
         c.kdf_salt[c.kdf_salt.size() - 3] = c.kdf_salt[c.kdf_salt.size() - 3] == 'B' ? 'C' : 'B';
       },
       "Invalid vault salt encoding"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VaultConfig config = good;
    c.edit(config);
    auto result = unwrap_master_key(config, kPass);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message.starts_with(c.error)) << result.error().message;
  }
}

TEST(VaultConfigTest, VersionOneDerivesWithPbkdf2AndZeroMeansOneIteration) {
  SecretKey master = key_of(7);
  const std::string salt(16, 's'), nonce(12, 'n');
  SecretKey wrapping = pbkdf2_sha256(kPass, salt, 1).value();
  VaultConfig c;
  c.version = 1;
  c.kdf_salt = base64_encode(salt);
  c.kdf_iterations = 0;
  c.wrap_nonce = base64_encode(nonce);
  c.wrapped_key = base64_encode(chacha_seal(wrapping, nonce, master.view()).value());
  EXPECT_EQ(unwrap_master_key(c, kPass).value(), master);
}

TEST(VaultConfigTest, ParseRefusesMissingOrMistypedMembersAndIgnoresUnknown) {
  EXPECT_FALSE(parse_config("{}"));
  EXPECT_FALSE(parse_config(R"({"version":"2","kdfSalt":"","wrappedKey":"","wrapNonce":""})"));
  EXPECT_FALSE(parse_config(R"({"version":-1,"kdfSalt":"","wrappedKey":"","wrapNonce":""})"));
  auto ok = parse_config(R"({"version":2,"kdfSalt":"a","wrappedKey":"b","wrapNonce":"c","extra":[1]})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->kdf_memory_kib, 0u);
}

TEST(VaultConfigTest, PassphraseRuleCountsCharactersAfterTrimming) {
  struct Case {
    std::string passphrase;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"abcdefghijk", false},
      {"    abcdefghijk     ", false},
      {"abcdefghijkl", true},
      {"\u00a0abcdefghijkl\u3000", true},
      {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
       true},                                           // 12 accented letters
      {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", false},  // 12 bytes, 6 characters
      {"abc def ghij", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.passphrase);
    auto result = validate_passphrase(c.passphrase);
    EXPECT_EQ(result.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(result.error(),
                (VaultError{VaultErrorKind::InvalidInput, "Password must be at least 12 characters."}));
    }
  }
}

TEST(EnvelopeTest, SealOpenAndTamper) {
  SecretKey key = random_key();
  const std::string salt(16, 'S');
  auto empty = seal_envelope(key, salt, "").value();
  EXPECT_EQ(empty.size(), 48u);
  EXPECT_TRUE(is_encrypted_payload(empty));
  EXPECT_EQ(open_envelope(key, empty).value(), "");

  const std::string plain = "the transcript";
  auto env = seal_envelope(key, salt, plain).value();
  EXPECT_EQ(env.size(), plain.size() + 48);
  EXPECT_EQ(env.substr(0, 4), "QSV1");
  EXPECT_EQ(env.substr(4, 16), salt);
  for (std::size_t i = 32; i < env.size(); ++i) {
    std::string bad = env;
    bad[i] ^= 1;
    EXPECT_FALSE(open_envelope(key, bad)) << "byte " << i;
  }
  std::string other_salt = env;
  other_salt[10] ^= 1;
  EXPECT_EQ(open_envelope(key, other_salt).value(), plain);  // the salt is an identifier only
  EXPECT_TRUE(key_decrypts_payload(key, env));
  EXPECT_FALSE(key_decrypts_payload(random_key(), env));
  EXPECT_FALSE(is_encrypted_payload("QSV1" + std::string(28, 'x')));
  EXPECT_FALSE(is_encrypted_payload(std::string(40, 'x')));
}

TEST(RecoveryPhraseTest, RoundTripsAndToleratesSpacing) {
  SecretKey key = random_key();
  const std::string phrase = recovery_phrase_for_key(key);
  std::vector<std::string> words;
  for (std::size_t i = 0, j; i < phrase.size(); i = j + 1) {
    j = phrase.find(' ', i);
    if (j == std::string::npos) j = phrase.size();
    words.push_back(phrase.substr(i, j - i));
  }
  ASSERT_EQ(words.size(), 24u);
  EXPECT_EQ(recovery_key_from_phrase(phrase).value(), key);
  std::string messy = "  ";
  for (std::size_t i = 0; i < words.size(); ++i) messy += words[i] + (i % 5 == 4 ? "\n" : "  ");
  EXPECT_EQ(recovery_key_from_phrase(messy).value(), key);
}

TEST(RecoveryPhraseTest, KnownVectorsAndErrors) {
  // The BIP-39 test vector for 32 zero bytes.
  const std::string zeros =
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
      "abandon "
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon art";
  EXPECT_EQ(recovery_phrase_for_key(SecretKey()), zeros);
  EXPECT_EQ(recovery_key_from_phrase(zeros).value(), SecretKey());
  EXPECT_EQ(
      recovery_key_from_phrase(
          "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about")
          .error()
          .message,
      "Invalid recovery phrase length");
  EXPECT_EQ(recovery_key_from_phrase(zeros.substr(0, zeros.size() - 3) + "able").error().message,
            "Invalid recovery phrase");
  EXPECT_EQ(recovery_key_from_phrase("Abandon" + zeros.substr(7)).error().message, "Invalid recovery phrase");
  EXPECT_EQ(recovery_key_from_phrase("abandon abandon").error().message, "Invalid recovery phrase");
  EXPECT_EQ(recovery_key_from_phrase("").error().message, "Invalid recovery phrase");
}

TEST(VaultConfigTest, DatabaseKeyIsTheRawKeyForm) {
  std::string hex;
  for (int i = 0; i < 32; ++i) hex += "ab";
  EXPECT_EQ(sqlcipher_raw_key(key_of(static_cast<char>(0xab))), "x'" + hex + "'");
}

TEST(VaultConfigTest, ProcessKilledBeforeRenameLeavesOldFileWhole) {
  testing::TempDir dir;
  const auto path = dir / "vault" / "vault.json";
  SecretKey master = random_key();
  auto old_config = new_config_for_key(master, kPass).value();
  ASSERT_TRUE(write_config(path, old_config));
  auto new_config = old_config;
  new_config.kdf_salt = base64_encode(std::string(16, 'z'));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    (void)write_atomically(path, serialize_config(new_config), "vault config", [] { ::raise(SIGKILL); });
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(parse_config(core::read_file(path).value()).value(), old_config);
  EXPECT_EQ(unwrap_master_key(parse_config(core::read_file(path).value()).value(), kPass).value(), master);
  // A later write still succeeds beside the leftover temporary file.
  ASSERT_TRUE(write_config(path, new_config));
  EXPECT_EQ(parse_config(core::read_file(path).value()).value(), new_config);
}

}  // namespace
}  // namespace tivro::security::vault

// The entry of every test binary. Vaults that tests create derive their keys with small Argon2id
// parameters, set through the same environment settings the program reads, so that creating or
// unlocking one costs a millisecond instead of a large fraction of a second; a setting the caller
// already made wins, and the vault's own tests unset them where they check the full strength.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/security/vault/config.h"

int main(int argc, char** argv) {
  ::setenv(tivro::security::vault::kArgonMemoryKibEnv, "64", 0);
  ::setenv(tivro::security::vault::kArgonTimeCostEnv, "1", 0);
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}

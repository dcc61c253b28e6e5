#include "cloud-clients/dictation_stream.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/sha256.h"

namespace tivro::cloud_clients {
namespace {

std::int16_t sample_at(const std::string& bytes, std::size_t i) {
  return static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                   (static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8));
}

TEST(Pcm16, ScalesBySignAndRounds) {
  const float in[] = {1.0f, -1.0f, 0.5f, -0.5f, 2.0f, NAN};
  const std::int16_t expected[] = {32767, -32768, 16384, -16384, 32767, 0};
  auto bytes = pcm16_le_bytes_from_f32(in);
  ASSERT_EQ(bytes.size(), 12u);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(sample_at(bytes, i), expected[i]) << i;
}

TEST(ChunkBatcher, CutsSequencedBatchesAndDigestsWhatWasHandedOut) {
  auto batcher = ChunkBatcher::with_batch_bytes(8192);
  ASSERT_TRUE(batcher);
  std::string first(5000, 'a'), second(5000, 'b');
  EXPECT_TRUE(batcher->push(first).empty());
  auto batches = batcher->push(second);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].bytes.size(), 8192u);
  EXPECT_EQ(batches[0].sequence, 1u);
  auto last = batcher->drain_final();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->bytes.size(), 1808u);
  EXPECT_EQ(last->sequence, 2u);
  EXPECT_FALSE(batcher->drain_final());
  EXPECT_EQ(std::move(*batcher).finalize_hash(), core::sha256_hex(first + second));

  auto empty = ChunkBatcher::with_batch_bytes(32768);
  empty->push("xy");  // pending, never handed out
  EXPECT_EQ(std::move(*empty).finalize_hash(), core::sha256_hex(""));
}

TEST(ChunkBatcher, RefusesSizesThatCannotMakeWholeSampleBatches) {
  EXPECT_FALSE(ChunkBatcher::with_batch_bytes(0));
  EXPECT_FALSE(ChunkBatcher::with_batch_bytes(8191));
  auto batcher = ChunkBatcher::with_batch_bytes(8);
  EXPECT_FALSE(batcher->set_batch_bytes(0));
  batcher->push(std::string(6, 'x'));
  ASSERT_TRUE(batcher->set_batch_bytes(4));
  auto batches = batcher->push("");
  ASSERT_EQ(batches.size(), 1u);  // pending bytes are cut at the new size
  EXPECT_EQ(batches[0].bytes.size(), 4u);
}

}  // namespace
}  // namespace tivro::cloud_clients

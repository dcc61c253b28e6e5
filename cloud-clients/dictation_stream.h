#pragma once
// Captured float samples as 16-bit PCM, cut into upload batches while a running SHA-256 digest covers
// every byte handed out.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cloud-clients/error.h"

namespace tivro::cloud_clients {

// Per sample: clamp to [-1, 1], scale negatives by 32768 and the rest by 32767, round half away from
// zero; NaN is 0. Two little-endian bytes per sample.
std::string pcm16_le_bytes_from_f32(std::span<const float> samples);

struct ChunkBatch {
  std::string bytes;
  std::uint64_t sequence = 0;  // 1 for the first batch
};

class ChunkBatcher {
 public:
  // A batch size must be positive and even (whole 16-bit samples); zero or odd is refused, since a
  // zero size could never complete a batch.
  // Invalid unless the size is a positive even number of bytes.
  [[nodiscard]] static std::expected<ChunkBatcher, CloudError> with_batch_bytes(std::size_t size);
  [[nodiscard]] std::expected<void, CloudError> set_batch_bytes(std::size_t size);

  std::vector<ChunkBatch> push(std::string_view bytes);
  std::optional<ChunkBatch> drain_final();
  // The digest of every byte handed out in batches, as 64 lower-case hex digits.
  std::string finalize_hash() &&;

  ChunkBatcher(ChunkBatcher&&) noexcept;
  ChunkBatcher& operator=(ChunkBatcher&&) noexcept;
  ~ChunkBatcher();

 private:
  explicit ChunkBatcher(std::size_t size);
  ChunkBatch hand_out(std::string bytes);

  struct Digest;
  std::string pending_;
  std::unique_ptr<Digest> digest_;
  std::uint64_t batches_out_ = 0;
  std::uint64_t bytes_out_ = 0;
  std::size_t batch_size_;
};

}  // namespace tivro::cloud_clients

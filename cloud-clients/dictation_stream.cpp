#include "cloud-clients/dictation_stream.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/hex.h"

namespace tivro::cloud_clients {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return kMax - a < b ? kMax : a + b;
}

std::expected<void, CloudError> check_size(std::size_t size) {
  if (size == 0 || size % 2 != 0) {
    return core::fail(CloudErrorKind::Invalid,
                      "batch size must be a positive even number of bytes, got " + std::to_string(size));
  }
  return {};
}

}  // namespace

std::string pcm16_le_bytes_from_f32(std::span<const float> samples) {
  std::string out;
  out.reserve(samples.size() * 2);
  for (float s : samples) {
    std::int16_t v = 0;
    if (!std::isnan(s)) {
      const double c = std::clamp(static_cast<double>(s), -1.0, 1.0);
      const double scaled = std::round(c < 0 ? c * 32768.0 : c * 32767.0);
      v = static_cast<std::int16_t>(std::clamp(scaled, -32768.0, 32767.0));
    }
    const auto u = static_cast<std::uint16_t>(v);
    out.push_back(static_cast<char>(u & 0xff));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

struct ChunkBatcher::Digest {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  Digest() { EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr); }
  ~Digest() { EVP_MD_CTX_free(ctx); }
};

ChunkBatcher::ChunkBatcher(std::size_t size) : digest_(std::make_unique<Digest>()), batch_size_(size) {
  pending_.reserve(size);
}
ChunkBatcher::ChunkBatcher(ChunkBatcher&&) noexcept = default;
ChunkBatcher& ChunkBatcher::operator=(ChunkBatcher&&) noexcept = default;
ChunkBatcher::~ChunkBatcher() = default;

std::expected<ChunkBatcher, CloudError> ChunkBatcher::with_batch_bytes(std::size_t size) {
  if (auto ok = check_size(size); !ok) return std::unexpected(ok.error());
  return ChunkBatcher(size);
}

std::expected<void, CloudError> ChunkBatcher::set_batch_bytes(std::size_t size) {
  if (auto ok = check_size(size); !ok) return ok;
  batch_size_ = size;
  return {};
}

ChunkBatch ChunkBatcher::hand_out(std::string bytes) {
  EVP_DigestUpdate(digest_->ctx, bytes.data(), bytes.size());
  bytes_out_ = saturating_add(bytes_out_, bytes.size());
  batches_out_ = saturating_add(batches_out_, 1);
  return ChunkBatch{std::move(bytes), batches_out_};
}

std::vector<ChunkBatch> ChunkBatcher::push(std::string_view bytes) {
  pending_.append(bytes);
  std::vector<ChunkBatch> out;
  std::size_t offset = 0;
  while (pending_.size() - offset >= batch_size_) {
    out.push_back(hand_out(pending_.substr(offset, batch_size_)));
    offset += batch_size_;
  }
  pending_.erase(0, offset);
  return out;
}

std::optional<ChunkBatch> ChunkBatcher::drain_final() {
  if (pending_.empty()) return std::nullopt;
  std::string rest;
  rest.swap(pending_);
  return hand_out(std::move(rest));
}

std::string ChunkBatcher::finalize_hash() && {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  EVP_MD_CTX_copy_ex(copy, digest_->ctx);
  EVP_DigestFinal_ex(copy, digest, &len);
  EVP_MD_CTX_free(copy);
  return core::hex_lower(std::span<const std::uint8_t>(digest, len));
}

}  // namespace tivro::cloud_clients

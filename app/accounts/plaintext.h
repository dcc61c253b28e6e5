#pragma once
// Whether stored bytes look like plain data left by earlier versions (audio, JSON, clean text) rather
// than ciphertext.

#include <string_view>

namespace tivro::accounts {

bool looks_like_plaintext(std::string_view bytes);

}  // namespace tivro::accounts

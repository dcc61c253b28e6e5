#pragma once
// Where a dictated text is going, judged from the receiving application's bundle identifier alone:
// a chat, an e-mail program or an editor (notes and documents), or unknown.

#include <optional>
#include <string_view>

namespace tivro::core::shaping::router {

enum class Destination { Chat, Email, Editor };

bool is_note_bundle(std::string_view bundle_id);
std::optional<Destination> destination_for_bundle(std::string_view bundle_id);

}  // namespace tivro::core::shaping::router

#include "core/shaping/router.h"

#include <gtest/gtest.h>

namespace tivro::core::shaping::router {
namespace {

TEST(Router, DestinationForBundleFollowsTablesThenTokens) {
  using D = Destination;
  struct Case {
    const char* id;
    std::optional<D> expected;
  } cases[] = {
      {"com.tinyspeck.slackmacgap", D::Chat},
      {"COM.TINYSPECK.SLACKMACGAP", D::Chat},  // ASCII case does not matter
      {"com.apple.mail", D::Email},
      {"com.apple.mobilenotes", D::Editor},  // a note before the chat tables' personal entry
      {"com.microsoft.VSCode", D::Editor},
      {"org.example.zulipclient", D::Chat},  // work chat token
      {"org.example.pipeline", D::Chat},     // "line" inside a piece
      {"org.example.groupchat", D::Chat},    // chat token
      {"org.example.hotmail", D::Email},     // e-mail token
      {"org.example.notion-desktop", D::Editor},
      {"org.example.mynotes", D::Editor},  // note token
      {"org.example.calculator", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(destination_for_bundle(c.id), c.expected) << c.id;
}

TEST(Router, NoteBundles) {
  EXPECT_TRUE(is_note_bundle("com.google.keep"));
  EXPECT_TRUE(is_note_bundle("net.example.evernote"));
  EXPECT_FALSE(is_note_bundle("com.apple.mail"));
}

}  // namespace
}  // namespace tivro::core::shaping::router

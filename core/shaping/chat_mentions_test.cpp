#include "core/shaping/chat_mentions.h"

#include <gtest/gtest.h>

namespace tivro::core::shaping::chat_mentions {
namespace {

TEST(ChatMentions, KeysAreLowerCasedWordsAndTheFirstWord) {
  EXPECT_EQ(mention_key("  Anna \t  BERG  "), "anna berg");
  EXPECT_EQ(mention_key("ÉMILE Zoë"), "émile zoë");
  EXPECT_EQ(mention_key("   "), "");
  MentionKeys keys;
  add_mention_key(keys, "Anna Berg");
  EXPECT_EQ(keys, (MentionKeys{"anna", "anna berg"}));
}

TEST(ChatMentions, StripRemovesTheAtOfMentionableNamesOnly) {
  MentionKeys keys;
  add_mention_key(keys, "Anna Berg");
  add_mention_key(keys, "Zoë");
  add_mention_key(keys, "NASA");
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"Thanks @Anna Berg for the notes", "Thanks Anna Berg for the notes"},
      {"@Anna said hi", "Anna said hi"},
      {"(@Zoë) and [@Anna]", "(Zoë) and [Anna]"},
      // The whole greedy name is looked up; a shorter prefix is not tried.
      {"ask @Anna Berg Tomorrow", "ask @Anna Berg Tomorrow"},
      {"ping @Bob now", "ping @Bob now"},
      {"mail anna@Anna.com", "mail anna@Anna.com"},
      // Acronyms are never mentions.
      {"thanks @NASA", "thanks @NASA"},
      // Code lines and fenced blocks stay as they are; other lines keep their own endings.
      {"    @Anna in code\r\n@Anna here\n", "    @Anna in code\r\nAnna here\n"},
      {"```\n@Anna\n```\n@Anna", "```\n@Anna\n```\nAnna"},
      {"const x = @Anna", "const x = @Anna"},
      {"f => @Anna", "f => @Anna"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_chat_mentions_with_keys(c.text, keys), c.expected) << c.text;
}

TEST(ChatMentions, NoKeysOrABlankTextLeaveTheTextAlone) {
  EXPECT_EQ(strip_chat_mentions_with_keys("@Anna", {}), "@Anna");
  EXPECT_EQ(strip_chat_mentions_with_keys(" \n ", {"anna"}), " \n ");
}

}  // namespace
}  // namespace tivro::core::shaping::chat_mentions

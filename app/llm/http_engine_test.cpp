#include "app/llm/http_engine.h"

#include <gtest/gtest.h>

namespace tivro::llm {
namespace {

TEST(SseChatParser, JoinsEventsSplitAcrossReadsAndStopsOnErrors) {
  std::string body =
      "data: {\"choices\":[{\"delta\":{\"content\":\"Hel\"}}]}\n\n"
      ": keep-alive comment\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"lo\"}}]}\r\n\r\n"
      "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}],\"timings\":{\"predicted_n\":2}}\n\n"
      "data: [DONE]\n\n";
  SseChatParser parser;
  std::string text;
  int timings = 0;
  for (std::size_t i = 0; i < body.size(); i += 7) {  // arbitrary read boundaries
    ASSERT_TRUE(parser.feed(std::string_view(body).substr(i, 7), [&](StreamEvent e) {
      if (e.kind == StreamEvent::Kind::Chunk) text += e.text;
      if (e.kind == StreamEvent::Kind::CacheTimings) ++timings;
      return true;
    }));
  }
  EXPECT_EQ(text, "Hello");
  EXPECT_EQ(timings, 1);
  EXPECT_TRUE(parser.done());

  SseChatParser failing;
  EXPECT_FALSE(
      failing.feed("data: {\"error\":{\"message\":\"context full\"}}\n", [](StreamEvent) { return true; }));
  EXPECT_EQ(failing.error()->display(), "Server error: 500: context full");
  SseChatParser garbage;
  EXPECT_FALSE(garbage.feed("data: {not json\n", [](StreamEvent) { return true; }));
  EXPECT_EQ(garbage.error()->kind, LlmError::Kind::Parse);
  EXPECT_FALSE(garbage.done());
}

TEST(ChatMessages, ModeSystemPromptWithStyleAndTheTextAsUserTurn) {
  LlmRequest r;
  r.mode = RewriteMode::Email;
  r.text = "hi bob";
  r.preset_prompt = BuiltPresetPrompt{"formal", "en", "Be formal.", ""};
  auto m = build_chat_messages(r);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->size(), 2u);
  EXPECT_NE((*m)[0].content.find("Be formal."), std::string::npos);
  EXPECT_EQ((*m)[1], (ChatMessage{"user", "hi bob"}));
  r.messages = {{"user", "given"}};
  EXPECT_EQ(build_chat_messages(r)->size(), 1u);
}

}  // namespace
}  // namespace tivro::llm

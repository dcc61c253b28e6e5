#include "cloud-clients/notes_asr.h"

#include <gtest/gtest.h>

namespace tivro::cloud_clients {
namespace {

TEST(NotesMeta, LanguageAndNoteId) {
  EXPECT_EQ(notes_meta_json("  AUTO ", ""), R"({"language":null})");
  EXPECT_EQ(notes_meta_json("de", " note-7 "), R"({"language":"de","noteId":"note-7"})");
  EXPECT_EQ(notes_meta_json("", "n"), R"({"language":null,"noteId":"n"})");
}

TEST(NotesUpload, ChunksReportProgressAndHonourTheCloudSwitch) {
  for (std::size_t size : {262144u, 262145u}) {
    std::vector<UploadProgress> reports;
    auto body = upload_body(std::string(size, 'a'), [&](UploadProgress p) { reports.push_back(p); });
    std::vector<std::size_t> chunks;
    while (true) {
      auto chunk = body.next_chunk();
      ASSERT_TRUE(chunk);
      if (!*chunk) break;
      chunks.push_back((*chunk)->size());
    }
    if (size == 262144u) {
      EXPECT_EQ(chunks, std::vector<std::size_t>{262144});
    } else {
      EXPECT_EQ(chunks, (std::vector<std::size_t>{262144, 1}));
      ASSERT_EQ(reports.size(), 2u);
      EXPECT_EQ(reports[0].sent, 262144u);
      EXPECT_EQ(reports[1].sent, 262145u);
      EXPECT_EQ(reports[1].total, 262145u);
    }
  }
  EXPECT_EQ(upload_body("").chunk_count(), 0u);
  std::size_t progress_calls = 0;
  auto refused = upload_body(
      std::string(10, 'a'), [&](UploadProgress) { ++progress_calls; }, [] { return false; });
  auto chunk = refused.next_chunk();
  ASSERT_FALSE(chunk);
  EXPECT_EQ(chunk.error(), (CloudError{CloudErrorKind::CloudOff, std::string(kCloudOffText)}));
  EXPECT_EQ(progress_calls, 0u);
  EXPECT_FALSE(*refused.next_chunk());  // nothing more is produced
}

TEST(NotesEvents, ParsesTheFourKindsAndRefusesTheRest) {
  auto stage = parse_notes_event_line(R"({"event":"stage","stage":"upload"})");
  ASSERT_TRUE(stage);
  EXPECT_EQ(std::get<StageEvent>(*stage).stage, "upload");
  EXPECT_TRUE(std::holds_alternative<PingEvent>(*parse_notes_event_line("  {\"event\":\"ping\"}  \n")));
  auto result = parse_notes_event_line(
      R"({"event":"result","text":"hi","provider":"p","model":"m","duration_ms":5,"fallback_used":false})");
  ASSERT_TRUE(result);
  EXPECT_EQ(std::get<ResultEvent>(*result).duration_ms, 5u);
  for (auto bad : {R"({"event":"result","text":"hi","provider":"p","model":"m"})", "not json",
                   R"({"event":"other"})", R"({"event":"error","code":1,"message":"x"})"}) {
    auto r = parse_notes_event_line(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().message.starts_with("invalid notes event: ")) << r.error().message;
  }
  EXPECT_EQ(to_string({NotesAsrError::Kind::Refused, 413, "too large"}),
            "notes transcription refused: 413 too large");
  EXPECT_EQ(to_string({NotesAsrError::Kind::RouteUnavailable, 0, ""}), "notes route unavailable");
  // A server's message is shown as one bounded line.
  auto shown = to_string({NotesAsrError::Kind::Failed, 0, "line one\nline two" + std::string(1000, 'x')});
  EXPECT_EQ(shown.find('\n'), std::string::npos);
  EXPECT_LT(shown.size(), 340u);
}

}  // namespace
}  // namespace tivro::cloud_clients

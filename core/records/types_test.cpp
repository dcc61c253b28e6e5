#include "core/records/types.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/records/hlc.h"
#include "core/records/sql.h"

namespace tivro::core::records {
namespace {

TEST(RecordIdTest, AcceptedFormsBecomeCanonical) {
  const std::string canonical = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
  for (std::string text : {std::string("0190A1B2-C3D4-7E5F-8A9B-0C1D2E3F4A5B"),
                           std::string("{0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b}"),
                           std::string("0190a1b2c3d47e5f8a9b0c1d2e3f4a5b"),
                           std::string("urn:uuid:0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b"), canonical}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(RecordId::parse(text).value().str(), canonical);
  }
  EXPECT_TRUE(RecordId::parse("personal").value().is_personal());
}

TEST(RecordIdTest, RejectedFormsQuoteTheInput) {
  for (std::string text :
       {"Personal", " personal", "personal ", "URN:UUID:0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b",
        "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5", "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5bb",
        "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5g", ""}) {
    SCOPED_TRACE(text);
    auto r = RecordId::parse(text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "invalid record: bad record id '" + text + "'");
  }
}

TEST(RecordIdTest, NewIdsIncreaseAndAreVersion7) {
  RecordId prev = RecordId::new_v7();
  for (int i = 0; i < 2000; ++i) {
    RecordId next = RecordId::new_v7();
    ASSERT_LT(prev.str(), next.str());
    ASSERT_EQ(next.str()[14], '7');
    ASSERT_EQ(RecordId::parse(next.str()).value(), next);
    prev = next;
  }
}

TEST(RecordEnumsTest, TextsRoundTripAndUnknownIsInvalid) {
  for (int i = 0; i < kRecordKindCount; ++i) {
    auto kind = static_cast<RecordKind>(i);
    EXPECT_EQ(parse_enum<RecordKind>(as_str(kind)).value(), kind);
  }
  EXPECT_EQ(as_str(RecordKind::Org), "org");
  EXPECT_EQ(parse_enum<RecordKind>("Scope").error().display(), "invalid record: unknown RecordKind 'Scope'");
  EXPECT_EQ(parse_enum<Sensitivity>("Health").error().text, "unknown Sensitivity 'Health'");
  EXPECT_EQ(parse_enum<OriginRoute>("cloud").value(), OriginRoute::Cloud);
}

TEST(PrivacyLabelsTest, StrictestAndJson) {
  using S = Sensitivity;
  using V = Visibility;
  using P = SyncPolicy;
  EXPECT_EQ(
      PrivacyLabels::strictest({S::Normal, V::Shareable, P::Synced}, {S::Health, V::Shareable, P::Synced}),
      (PrivacyLabels{S::Health, V::Shareable, P::DeviceOnly}));
  EXPECT_EQ(PrivacyLabels::strictest({S::ClientConfidential, V::Private, P::Synced},
                                     {S::Normal, V::Shareable, P::Synced}),
            (PrivacyLabels{S::ClientConfidential, V::Private, P::Synced}));
  const PrivacyLabels l{S::Health, V::Private, P::DeviceOnly};
  EXPECT_EQ(to_json(l).dump(),
            R"({"sensitivity":"health","visibility":"private","sync_policy":"device_only"})");
  EXPECT_EQ(labels_from_json(Json::parse(to_json(l).dump())).value(), l);
  EXPECT_FALSE(labels_from_json(Json::parse(R"({"sensitivity":"normal","visibility":"private"})")));
  EXPECT_TRUE(labels_from_json(
      Json::parse(R"({"sensitivity":"normal","visibility":"private","sync_policy":"synced","note":1})")));
  EXPECT_FALSE(labels_from_json(
      Json::parse(R"({"sensitivity":"Health","visibility":"private","sync_policy":"synced"})")));
}

TEST(RecordErrorTest, DisplayTexts) {
  EXPECT_EQ(RecordError::not_found("personal").display(), "record personal not found");
  EXPECT_EQ(RecordError::stale_generation("x").display(),
            "input x changed since the job started; result discarded");
  EXPECT_EQ(RecordError::invalid_transition("draft", "sent").display(),
            "sent text cannot move from draft to sent");
  EXPECT_EQ(RecordError::schema_too_new(40, 34).display(),
            "record store schema 40 is newer than this build (34)");
  EXPECT_EQ(RecordError::unsupported("records unavailable").display(),
            "records unavailable are not supported before sync");
}

TEST(HlcTest, StampsIncreaseThroughStillAndBackwardClocks) {
  std::uint64_t t = 1000;
  HlcClock clock("n", [&] { return t; });
  EXPECT_EQ(clock.now(), (Hlc{"n", 1000, 0}));
  EXPECT_EQ(clock.now(), (Hlc{"n", 1000, 1}));
  t = 2000;
  EXPECT_EQ(clock.now(), (Hlc{"n", 2000, 0}));
  t = 1500;
  EXPECT_EQ(clock.now(), (Hlc{"n", 2000, 1}));
  clock.observe({"other", 5000, 7});
  clock.observe({"other", 4999, 100});
  t = 4500;
  EXPECT_EQ(clock.now(), (Hlc{"n", 5000, 8}));
  t = 5001;
  EXPECT_EQ(clock.now(), (Hlc{"n", 5001, 0}));
  clock.observe({"x", 6000, 4294967295u});
  EXPECT_EQ(clock.now().counter, 4294967295u);
  EXPECT_EQ(clock.now().counter, 4294967295u);
}

TEST(HlcTest, TextForm) {
  Hlc h{"n", 1, 2};
  EXPECT_EQ(h.encode(), "0000000000000001-0000000002-n");
  EXPECT_EQ(Hlc::decode(h.encode()).value(), h);
  const std::string uuid_node = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
  EXPECT_EQ(Hlc::decode("1-2-" + uuid_node).value().node, uuid_node);
  EXPECT_EQ(Hlc::decode("1-2-").value().node, "");
  for (std::string bad : {"1-2", "1-4294967296-n", "-1-n", "a-1-n", "1--n"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(Hlc::decode(bad).error().text, "bad hlc '" + bad + "'");
  }
  EXPECT_LT(Hlc({"n", 999, 5}).encode(), Hlc({"n", 1000, 0}).encode());
}

TEST(RowReaderTest, TypedReadsAndErrors) {
  RowReader r({SqlValue(), SqlValue(2.9), SqlValue("7")});
  EXPECT_EQ(r.text().error().display(), "storage error: column 1 is Null, expected text");
  EXPECT_EQ(r.opt_int().value(), 2);
  EXPECT_EQ(r.int64().error().text, "column 3 is Text(\"7\"), expected integer");
  EXPECT_EQ(r.text().error().text, "missing column 4");

  RowReader n(
      {SqlValue(-2.9), SqlValue(1e300), SqlValue(std::nan("")), SqlValue(std::int64_t{3}), SqlValue()});
  EXPECT_EQ(n.opt_int().value(), -2);
  EXPECT_EQ(n.opt_int().value(), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(n.opt_int().value(), 0);
  EXPECT_EQ(n.opt_real().value(), 3.0);
  EXPECT_EQ(n.int64().error().text, "column 5 is null");

  RowReader t({SqlValue()});
  EXPECT_EQ(t.opt_text().value(), std::nullopt);
  EXPECT_EQ(SqlValue(std::optional<RecordId>{}), SqlValue());
  EXPECT_EQ(SqlValue(std::optional<RecordId>{RecordId::personal_scope()}), SqlValue("personal"));
  EXPECT_EQ(SqlValue("a\"b\\\n").debug(), R"(Text("a\"b\\\n"))");
}

}  // namespace
}  // namespace tivro::core::records

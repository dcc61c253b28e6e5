#include "core/records/read.h"

#include <array>
#include <cmath>

#include "core/expected.h"

namespace tivro::core::records {

namespace {

constexpr std::array<KindTable, kRecordKindCount> kKindTables = {{
    {"rec_scopes", "scope_kind, name, aliases_json, status"},
    {"rec_profile_items", "field, value, origin, status"},
    {"rec_people", "display_name, aliases_json, emails_json, language, register, origin"},
    {"rec_sent_texts",
     "state, text, app_id, person_id, language, spans_json, style_example, inserted_at_ms, "
     "state_changed_at_ms"},
    {"rec_imports", "assistant, status, raw_text, item_count"},
    {"rec_sources", "source_kind, trust, external_ref, title, content"},
    {"rec_facts",
     "subject_id, predicate, object, modality, conflict_key, status, valid_from_ms, valid_to_ms, "
     "extraction_version, "
     "source_id, span_start, span_end, confidence"},
    {"rec_orgs", "name, aliases_json, domains_json, origin"},
    {"rec_items",
     "item_kind, title, status, occurred_at_ms, starts_at_ms, ends_at_ms, output_type, external_ref, "
     "calendar_ref"},
    {"rec_actions",
     "action_kind, text, owner_person_id, counterparty_id, due_ms, status, item_id, source_id, span_start, "
     "span_end, "
     "origin, confidence"},
    {"rec_pages", "subject_kind, subject_id, body, as_of_ms, input_hlc, version, stale, layout"},
    {"rec_edges", "from_id, to_id, rel, origin, confidence, status, speaker_id"},
    {"rec_page_lines", "page_id, heading, text, state, origin, first_seen_ms, last_supported_ms, position"},
    {"rec_memory_questions", "line_id, kind, score, created_ms, expires_ms, state"},
}};

std::expected<std::vector<std::string>, RecordError> text_list(RowReader& r) {
  auto text = TIVRO_TRY(r.text());
  return texts_from_json(text);
}

std::expected<std::vector<AttributedSpan>, RecordError> span_list(RowReader& r) {
  auto text = TIVRO_TRY(r.text());
  auto doc = parse_json(text);
  if (!doc) return std::unexpected(RecordError::storage(doc.error().message));
  auto spans = policy::spans_from_json(*doc);
  if (!spans) return std::unexpected(RecordError::storage(spans.error().message));
  return std::move(*spans);
}

template <class E>
SqlValue enum_value(E v) {
  return SqlValue(as_str(v));
}

SqlValue id_value(const std::optional<RecordId>& id) {
  return id ? SqlValue(*id) : SqlValue();
}

}  // namespace

const KindTable& kind_table(RecordKind kind) {
  return kKindTables[static_cast<std::size_t>(kind)];
}

std::expected<RecordMeta, RecordError> read_meta(RowReader& r) {
  RecordMeta m;
  m.id = TIVRO_TRY(r.id());
  m.kind = TIVRO_TRY(r.enumeration<RecordKind>());
  m.schema_version = static_cast<std::int32_t>(static_cast<std::uint32_t>(TIVRO_TRY(r.int64())));
  m.owner_account_id = TIVRO_TRY(r.text());
  m.device_id = TIVRO_TRY(r.text());
  const std::string hlc_text = TIVRO_TRY(r.text());
  m.hlc = TIVRO_TRY(Hlc::decode(hlc_text));
  m.created_at_ms = TIVRO_TRY(r.int64());
  m.updated_at_ms = TIVRO_TRY(r.int64());
  m.tombstone = TIVRO_TRY(r.flag());
  m.scope_id = TIVRO_TRY(r.id());
  m.scope_key_id = TIVRO_TRY(r.opt_text());
  m.labels.sensitivity = TIVRO_TRY(r.enumeration<Sensitivity>());
  m.labels.visibility = TIVRO_TRY(r.enumeration<Visibility>());
  m.labels.sync_policy = TIVRO_TRY(r.enumeration<SyncPolicy>());
  m.deletion_generation = TIVRO_TRY(r.int64());
  m.author_device = TIVRO_TRY(r.text());
  m.author_id = TIVRO_TRY(r.text());
  const auto route = TIVRO_TRY(r.opt_text());
  if (route) m.origin_route = TIVRO_TRY(parse_enum<OriginRoute>(*route));
  m.generation = TIVRO_TRY(r.int64());
  return m;
}

std::expected<RecordPayload, RecordError> read_payload(RecordKind kind, RowReader& r) {
  switch (kind) {
    case RecordKind::Scope: {
      ScopePayload p;
      p.scope_kind = TIVRO_TRY(r.enumeration<ScopeKind>());
      p.name = TIVRO_TRY(r.text());
      p.aliases = TIVRO_TRY(text_list(r));
      p.status = TIVRO_TRY(r.enumeration<ScopeStatus>());
      return p;
    }
    case RecordKind::ProfileItem: {
      ProfileItemPayload p;
      p.field = TIVRO_TRY(r.enumeration<ProfileField>());
      p.value = TIVRO_TRY(r.text());
      p.origin = TIVRO_TRY(r.enumeration<ItemOrigin>());
      p.status = TIVRO_TRY(r.enumeration<ItemStatus>());
      return p;
    }
    case RecordKind::Person: {
      PersonPayload p;
      p.display_name = TIVRO_TRY(r.text());
      p.aliases = TIVRO_TRY(text_list(r));
      p.emails = TIVRO_TRY(text_list(r));
      p.language = TIVRO_TRY(r.opt_text());
      p.register_ = TIVRO_TRY(r.enumeration<Register>());
      p.origin = TIVRO_TRY(r.enumeration<ItemOrigin>());
      return p;
    }
    case RecordKind::SentText: {
      SentTextPayload p;
      p.state = TIVRO_TRY(r.enumeration<SentTextState>());
      p.text = TIVRO_TRY(r.text());
      p.app_id = TIVRO_TRY(r.opt_text());
      p.person_id = TIVRO_TRY(r.opt_id());
      p.language = TIVRO_TRY(r.opt_text());
      p.spans = TIVRO_TRY(span_list(r));
      p.style_example = TIVRO_TRY(r.flag());
      p.inserted_at_ms = TIVRO_TRY(r.int64());
      p.state_changed_at_ms = TIVRO_TRY(r.int64());
      return p;
    }
    case RecordKind::Import: {
      ImportPayload p;
      p.assistant = TIVRO_TRY(r.enumeration<ImportAssistant>());
      p.status = TIVRO_TRY(r.enumeration<ImportStatus>());
      p.raw_text = TIVRO_TRY(r.text());
      p.item_count = TIVRO_TRY(r.int64());
      return p;
    }
    case RecordKind::Source: {
      SourcePayload p;
      p.source_kind = TIVRO_TRY(r.enumeration<SourceKind>());
      p.trust = TIVRO_TRY(r.enumeration<Trust>());
      p.external_ref = TIVRO_TRY(r.opt_text());
      p.title = TIVRO_TRY(r.opt_text());
      p.content = TIVRO_TRY(r.opt_text());
      return p;
    }
    case RecordKind::Fact: {
      FactPayload p;
      p.subject_id = TIVRO_TRY(r.opt_id());
      p.predicate = TIVRO_TRY(r.text());
      p.object = TIVRO_TRY(r.text());
      p.modality = TIVRO_TRY(r.enumeration<Modality>());
      p.conflict_key = TIVRO_TRY(r.opt_text());
      p.status = TIVRO_TRY(r.enumeration<FactStatus>());
      p.valid_from_ms = TIVRO_TRY(r.opt_int());
      p.valid_to_ms = TIVRO_TRY(r.opt_int());
      p.extraction_version = TIVRO_TRY(r.text());
      p.source_id = TIVRO_TRY(r.opt_id());
      p.span_start = TIVRO_TRY(r.opt_int());
      p.span_end = TIVRO_TRY(r.opt_int());
      p.confidence = TIVRO_TRY(r.opt_real());
      return p;
    }
    case RecordKind::Org: {
      OrgPayload p;
      p.name = TIVRO_TRY(r.text());
      p.aliases = TIVRO_TRY(text_list(r));
      p.domains = TIVRO_TRY(text_list(r));
      p.origin = TIVRO_TRY(r.enumeration<LinkOrigin>());
      return p;
    }
    case RecordKind::Item: {
      ItemPayload p;
      p.item_kind = TIVRO_TRY(r.enumeration<ItemKind>());
      p.title = TIVRO_TRY(r.text());
      p.status = TIVRO_TRY(r.enumeration<ItemState>());
      p.occurred_at_ms = TIVRO_TRY(r.opt_int());
      p.starts_at_ms = TIVRO_TRY(r.opt_int());
      p.ends_at_ms = TIVRO_TRY(r.opt_int());
      p.output_type = TIVRO_TRY(r.opt_text());
      p.external_ref = TIVRO_TRY(r.opt_text());
      p.calendar_ref = TIVRO_TRY(r.opt_text());
      return p;
    }
    case RecordKind::Action: {
      ActionPayload p;
      p.action_kind = TIVRO_TRY(r.enumeration<ActionKind>());
      p.text = TIVRO_TRY(r.text());
      p.owner_person_id = TIVRO_TRY(r.opt_id());
      p.counterparty_id = TIVRO_TRY(r.opt_id());
      p.due_ms = TIVRO_TRY(r.opt_int());
      p.status = TIVRO_TRY(r.enumeration<ActionStatus>());
      p.item_id = TIVRO_TRY(r.opt_id());
      p.source_id = TIVRO_TRY(r.opt_id());
      p.span_start = TIVRO_TRY(r.opt_int());
      p.span_end = TIVRO_TRY(r.opt_int());
      p.origin = TIVRO_TRY(r.enumeration<LinkOrigin>());
      p.confidence = TIVRO_TRY(r.opt_real());
      return p;
    }
    case RecordKind::Page: {
      PagePayload p;
      p.subject_kind = TIVRO_TRY(r.enumeration<PageSubject>());
      p.subject_id = TIVRO_TRY(r.opt_id());
      p.body = TIVRO_TRY(r.text());
      p.as_of_ms = TIVRO_TRY(r.int64());
      p.input_hlc = TIVRO_TRY(r.opt_text());
      p.version = TIVRO_TRY(r.int64());
      p.stale = TIVRO_TRY(r.flag());
      p.layout = TIVRO_TRY(r.enumeration<PageLayout>());
      return p;
    }
    case RecordKind::Edge: {
      EdgePayload p;
      p.from_id = TIVRO_TRY(r.id());
      p.to_id = TIVRO_TRY(r.id());
      p.rel = TIVRO_TRY(r.enumeration<EdgeRel>());
      p.origin = TIVRO_TRY(r.enumeration<LinkOrigin>());
      p.confidence = TIVRO_TRY(r.opt_real());
      p.status = TIVRO_TRY(r.enumeration<EdgeStatus>());
      p.speaker_id = TIVRO_TRY(r.opt_text());
      return p;
    }
    case RecordKind::PageLine: {
      PageLinePayload p;
      p.page_id = TIVRO_TRY(r.id());
      p.heading = TIVRO_TRY(r.text());
      p.text = TIVRO_TRY(r.text());
      p.state = TIVRO_TRY(r.enumeration<LineState>());
      p.origin = TIVRO_TRY(r.enumeration<LineOrigin>());
      p.first_seen_ms = TIVRO_TRY(r.int64());
      p.last_supported_ms = TIVRO_TRY(r.int64());
      p.position = TIVRO_TRY(r.int64());
      return p;
    }
    case RecordKind::MemoryQuestion: {
      MemoryQuestionPayload p;
      p.line_id = TIVRO_TRY(r.id());
      p.kind = TIVRO_TRY(r.enumeration<QuestionKind>());
      p.score = TIVRO_TRY(r.opt_real());
      p.created_ms = TIVRO_TRY(r.int64());
      p.expires_ms = TIVRO_TRY(r.opt_int());
      p.state = TIVRO_TRY(r.enumeration<QuestionState>());
      return p;
    }
  }
  return std::unexpected(RecordError::invalid("unknown record kind"));
}

std::expected<SqlParams, RecordError> payload_values(const RecordPayload& payload) {
  struct Visitor {
    SqlParams operator()(const ScopePayload& p) const {
      return {enum_value(p.scope_kind), p.name, texts_to_json(p.aliases), enum_value(p.status)};
    }
    SqlParams operator()(const ProfileItemPayload& p) const {
      return {enum_value(p.field), p.value, enum_value(p.origin), enum_value(p.status)};
    }
    SqlParams operator()(const PersonPayload& p) const {
      return {p.display_name, texts_to_json(p.aliases), texts_to_json(p.emails),
              p.language,     enum_value(p.register_),  enum_value(p.origin)};
    }
    SqlParams operator()(const SentTextPayload& p) const {
      return {enum_value(p.state),   p.text,           p.app_id,
              id_value(p.person_id), p.language,       to_json_text(policy::to_json(p.spans)),
              p.style_example,       p.inserted_at_ms, p.state_changed_at_ms};
    }
    SqlParams operator()(const ImportPayload& p) const {
      return {enum_value(p.assistant), enum_value(p.status), p.raw_text, p.item_count};
    }
    SqlParams operator()(const SourcePayload& p) const {
      return {enum_value(p.source_kind), enum_value(p.trust), p.external_ref, p.title, p.content};
    }
    SqlParams operator()(const FactPayload& p) const {
      return {id_value(p.subject_id),
              p.predicate,
              p.object,
              enum_value(p.modality),
              p.conflict_key,
              enum_value(p.status),
              p.valid_from_ms,
              p.valid_to_ms,
              p.extraction_version,
              id_value(p.source_id),
              p.span_start,
              p.span_end,
              p.confidence};
    }
    SqlParams operator()(const OrgPayload& p) const {
      return {p.name, texts_to_json(p.aliases), texts_to_json(p.domains), enum_value(p.origin)};
    }
    SqlParams operator()(const ItemPayload& p) const {
      return {enum_value(p.item_kind), p.title,        enum_value(p.status),
              p.occurred_at_ms,        p.starts_at_ms, p.ends_at_ms,
              p.output_type,           p.external_ref, p.calendar_ref};
    }
    SqlParams operator()(const ActionPayload& p) const {
      return {enum_value(p.action_kind),
              p.text,
              id_value(p.owner_person_id),
              id_value(p.counterparty_id),
              p.due_ms,
              enum_value(p.status),
              id_value(p.item_id),
              id_value(p.source_id),
              p.span_start,
              p.span_end,
              enum_value(p.origin),
              p.confidence};
    }
    SqlParams operator()(const PagePayload& p) const {
      return {enum_value(p.subject_kind),
              id_value(p.subject_id),
              p.body,
              p.as_of_ms,
              p.input_hlc,
              p.version,
              p.stale,
              enum_value(p.layout)};
    }
    SqlParams operator()(const EdgePayload& p) const {
      return {
          p.from_id,   p.to_id, enum_value(p.rel), enum_value(p.origin), p.confidence, enum_value(p.status),
          p.speaker_id};
    }
    SqlParams operator()(const PageLinePayload& p) const {
      return {p.page_id,       p.heading,           p.text,    enum_value(p.state), enum_value(p.origin),
              p.first_seen_ms, p.last_supported_ms, p.position};
    }
    SqlParams operator()(const MemoryQuestionPayload& p) const {
      return {p.line_id, enum_value(p.kind), p.score, p.created_ms, p.expires_ms, enum_value(p.state)};
    }
  };
  return std::visit(Visitor{}, payload);
}

}  // namespace tivro::core::records

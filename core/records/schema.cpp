#include "core/records/schema.h"

namespace tivro::core::records {

namespace {

constexpr std::string_view kHeaderPayloadLocal = R"sql(
CREATE TABLE IF NOT EXISTS rec_schema_migrations (
  version INTEGER PRIMARY KEY,
  applied_at_ms INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS rec_records (
  id TEXT PRIMARY KEY NOT NULL,
  kind TEXT NOT NULL CHECK (length(kind) > 0),
  schema_version INTEGER NOT NULL,
  owner_account_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  hlc TEXT NOT NULL,
  created_at_ms INTEGER NOT NULL,
  updated_at_ms INTEGER NOT NULL,
  tombstone INTEGER NOT NULL DEFAULT 0 CHECK (tombstone IN (0, 1)),
  erased_at_ms INTEGER,
  scope_id TEXT NOT NULL,
  scope_key_id TEXT,
  sensitivity TEXT NOT NULL CHECK (sensitivity IN ('normal', 'client_confidential', 'health')),
  visibility TEXT NOT NULL CHECK (visibility IN ('private', 'shareable')),
  sync_policy TEXT NOT NULL CHECK (sync_policy IN ('device_only', 'synced')),
  deletion_generation INTEGER NOT NULL DEFAULT 0,
  author_device TEXT NOT NULL,
  author_id TEXT NOT NULL,
  origin_route TEXT CHECK (origin_route IS NULL OR origin_route IN ('device','cloud')),
  generation INTEGER NOT NULL DEFAULT 0,
  CHECK (sensitivity <> 'health' OR sync_policy = 'device_only')
);
CREATE INDEX IF NOT EXISTS idx_rec_records_kind ON rec_records(kind, tombstone);
CREATE INDEX IF NOT EXISTS idx_rec_records_scope ON rec_records(scope_id);
CREATE TABLE IF NOT EXISTS rec_links (
  child_id TEXT NOT NULL,
  parent_id TEXT NOT NULL,
  PRIMARY KEY (child_id, parent_id)
);
CREATE INDEX IF NOT EXISTS idx_rec_links_parent ON rec_links(parent_id);
CREATE TABLE IF NOT EXISTS rec_scopes (
  id TEXT PRIMARY KEY NOT NULL REFERENCES rec_records(id),
  scope_kind TEXT NOT NULL,
  name TEXT NOT NULL,
  aliases_json TEXT NOT NULL DEFAULT '[]',
  status TEXT NOT NULL DEFAULT 'active' CHECK (status IN ('active', 'archived'))
);
CREATE TABLE IF NOT EXISTS rec_profile_items (
  id TEXT PRIMARY KEY NOT NULL REFERENCES rec_records(id),
  field TEXT NOT NULL,
  value TEXT NOT NULL,
  origin TEXT NOT NULL,
  status TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS rec_people (
  id TEXT PRIMARY KEY NOT NULL REFERENCES rec_records(id),
  display_name TEXT NOT NULL,
  aliases_json TEXT NOT NULL DEFAULT '[]',
  emails_json TEXT NOT NULL DEFAULT '[]',
  language TEXT,
  register TEXT NOT NULL,
  origin TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS rec_sent_texts (
  id TEXT PRIMARY KEY NOT NULL REFERENCES rec_records(id),
  state TEXT NOT NULL CHECK (state IN ('inserted', 'edited', 'sent', 'unknown')),
  text TEXT NOT NULL,
  app_id TEXT,
  person_id TEXT,
  language TEXT,
  spans_json TEXT NOT NULL DEFAULT '[]',
  style_example INTEGER NOT NULL DEFAULT 0,
  inserted_at_ms INTEGER NOT NULL,
  state_changed_at_ms INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_rec_sent_texts_person ON rec_sent_texts(person_id);
CREATE TABLE IF NOT EXISTS rec_imports (
  id TEXT PRIMARY KEY NOT NULL REFERENCES rec_records(id),
  assistant TEXT NOT NULL,
  status TEXT NOT NULL,
  raw_text TEXT NOT NULL,
  item_count INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS rec_sources (
  id TEXT PRIMARY KEY NOT NULL REFERENCES rec_records(id),
  source_kind TEXT NOT NULL,
  trust TEXT NOT NULL,
  external_ref TEXT,
  title TEXT,
  content TEXT
);
CREATE TABLE IF NOT EXISTS rec_facts (
  id TEXT PRIMARY KEY NOT NULL REFERENCES rec_records(id),
  subject_id TEXT,
  predicate TEXT NOT NULL,
  object TEXT NOT NULL,
  modality TEXT NOT NULL,
  conflict_key TEXT,
  status TEXT NOT NULL,
  valid_from_ms INTEGER,
  valid_to_ms INTEGER,
  extraction_version TEXT NOT NULL,
  source_id TEXT,
  span_start INTEGER,
  span_end INTEGER,
  confidence REAL,
  merge_key TEXT,
  said_at_ms INTEGER,
  fact TEXT,
  subject TEXT,
  value TEXT,
  unit TEXT,
  period TEXT,
  file_status TEXT CHECK (file_status IN ('actual', 'forecast', 'proposed', 'comment')),
  file_sensitivity TEXT CHECK (file_sensitivity IN ('normal', 'health', 'hr', 'unchecked')),
  file_hidden INTEGER NOT NULL DEFAULT 0 CHECK (file_hidden IN (0, 1)),
  origin TEXT NOT NULL DEFAULT 'user' CHECK (origin IN ('user', 'file', 'ask'))
);
CREATE INDEX IF NOT EXISTS idx_rec_facts_subject ON rec_facts(subject_id);
CREATE INDEX IF NOT EXISTS idx_rec_facts_conflict ON rec_facts(conflict_key);
CREATE INDEX IF NOT EXISTS idx_rec_facts_merge ON rec_facts(merge_key);
CREATE INDEX IF NOT EXISTS idx_rec_facts_source ON rec_facts(source_id);
CREATE TABLE IF NOT EXISTS rec_local (
  key TEXT PRIMARY KEY NOT NULL,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS rec_orgs (
  id TEXT PRIMARY KEY NOT NULL REFERENCES rec_records(id),
  name TEXT NOT NULL,
  aliases_json TEXT NOT NULL DEFAULT '[]',
  domains_json TEXT NOT NULL DEFAULT '[]',
  origin TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS rec_items (
  id TEXT PRIMARY KEY NOT NULL REFERENCES rec_records(id),
  item_kind TEXT NOT NULL CHECK (item_kind IN ('note', 'meeting')),
  title TEXT NOT NULL,
  status TEXT NOT NULL,
  occurred_at_ms INTEGER,
  starts_at_ms INTEGER,
  ends_at_ms INTEGER,
  output_type TEXT,
  external_ref TEXT,
  calendar_ref TEXT
);
CREATE INDEX IF NOT EXISTS idx_rec_items_external ON rec_items(external_ref);
CREATE INDEX IF NOT EXISTS idx_rec_items_time ON rec_items(item_kind, starts_at_ms);
CREATE TABLE IF NOT EXISTS rec_actions (
  id TEXT PRIMARY KEY NOT NULL REFERENCES rec_records(id),
  action_kind TEXT NOT NULL CHECK (action_kind IN ('commitment', 'next_step')),
  text TEXT NOT NULL,
  owner_person_id TEXT,
  counterparty_id TEXT,
  due_ms INTEGER,
  status TEXT NOT NULL CHECK (status IN ('open', 'done', 'dismissed')),
  item_id TEXT,
  source_id TEXT,
  span_start INTEGER,
  span_end INTEGER,
  origin TEXT NOT NULL,
  confidence REAL
);
CREATE INDEX IF NOT EXISTS idx_rec_actions_item ON rec_actions(item_id);
CREATE TABLE IF NOT EXISTS rec_pages (
  id TEXT PRIMARY KEY NOT NULL REFERENCES rec_records(id),
  subject_kind TEXT NOT NULL,
  subject_id TEXT,
  body TEXT NOT NULL,
  as_of_ms INTEGER NOT NULL,
  input_hlc TEXT,
  version INTEGER NOT NULL DEFAULT 1,
  stale INTEGER NOT NULL DEFAULT 0 CHECK (stale IN (0, 1)),
  layout TEXT NOT NULL DEFAULT 'facts' CHECK (layout IN ('facts', 'lines'))
);
CREATE INDEX IF NOT EXISTS idx_rec_pages_subject ON rec_pages(subject_kind, subject_id);
CREATE TABLE IF NOT EXISTS rec_edges (
  id TEXT PRIMARY KEY NOT NULL REFERENCES rec_records(id),
  from_id TEXT NOT NULL,
  to_id TEXT NOT NULL,
  rel TEXT NOT NULL,
  origin TEXT NOT NULL,
  confidence REAL,
  status TEXT NOT NULL CHECK (status IN ('active', 'rejected')),
  speaker_id TEXT
);
CREATE INDEX IF NOT EXISTS idx_rec_edges_from ON rec_edges(from_id, rel);
CREATE INDEX IF NOT EXISTS idx_rec_edges_to ON rec_edges(to_id, rel);
CREATE TABLE IF NOT EXISTS rec_page_lines (
  id TEXT PRIMARY KEY NOT NULL REFERENCES rec_records(id),
  page_id TEXT NOT NULL,
  heading TEXT NOT NULL,
  text TEXT NOT NULL,
  state TEXT NOT NULL CHECK (state IN ('active', 'guess', 'locked', 'dropped')),
  origin TEXT NOT NULL CHECK (origin IN ('job', 'user')),
  first_seen_ms INTEGER NOT NULL,
  last_supported_ms INTEGER NOT NULL,
  position INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_rec_page_lines_page ON rec_page_lines(page_id, position);
CREATE TABLE IF NOT EXISTS rec_memory_questions (
  id TEXT PRIMARY KEY NOT NULL REFERENCES rec_records(id),
  line_id TEXT NOT NULL,
  kind TEXT NOT NULL CHECK (kind IN ('goal', 'formality', 'promise', 'date', 'same_person')),
  score REAL NOT NULL,
  created_ms INTEGER NOT NULL,
  expires_ms INTEGER,
  state TEXT NOT NULL CHECK (state IN ('open', 'yes', 'no', 'edited', 'expired'))
);
CREATE INDEX IF NOT EXISTS idx_rec_memory_questions_line ON rec_memory_questions(line_id);
CREATE TRIGGER IF NOT EXISTS trg_rec_sources_file_no_content_insert BEFORE INSERT ON rec_sources
WHEN NEW.source_kind = 'file' AND NEW.content IS NOT NULL
BEGIN SELECT RAISE(ABORT, 'file sources keep no content'); END;
CREATE TRIGGER IF NOT EXISTS trg_rec_sources_file_no_content_update BEFORE UPDATE ON rec_sources
WHEN NEW.source_kind = 'file' AND NEW.content IS NOT NULL
BEGIN SELECT RAISE(ABORT, 'file sources keep no content'); END;
CREATE TRIGGER IF NOT EXISTS trg_rec_edges_rejected_sticky BEFORE UPDATE OF status ON rec_edges
WHEN OLD.status = 'rejected' AND NEW.status <> 'rejected'
BEGIN SELECT RAISE(ABORT, 'a rejected edge stays rejected'); END;
)sql";

constexpr std::string_view kPayloadTables[] = {
    "rec_scopes",  "rec_profile_items", "rec_people",     "rec_sent_texts",      "rec_imports",
    "rec_sources", "rec_facts",         "rec_orgs",       "rec_items",           "rec_actions",
    "rec_pages",   "rec_edges",         "rec_page_lines", "rec_memory_questions"};

}  // namespace

std::string_view header_payload_local_schema() {
  return kHeaderPayloadLocal;
}

std::string_view payload_table(RecordKind kind) {
  return kPayloadTables[static_cast<int>(kind)];
}

std::expected<void, RecordError> create_records_tables(Connection& connection) {
  return connection.exec(kHeaderPayloadLocal);
}

}  // namespace tivro::core::records

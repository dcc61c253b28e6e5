#include "core/records/schema.h"

#include "core/expected.h"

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

constexpr std::string_view kSourcesFilesSearch = R"sql(
CREATE TABLE IF NOT EXISTS rec_source_roots (
  id TEXT PRIMARY KEY NOT NULL,
  path TEXT NOT NULL UNIQUE,
  excludes_json TEXT NOT NULL DEFAULT '[]',
  download_placeholders INTEGER NOT NULL DEFAULT 0 CHECK (download_placeholders IN (0, 1)),
  created_at_ms INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS rec_source_files (
  id TEXT PRIMARY KEY NOT NULL REFERENCES rec_records(id),
  root_id TEXT,
  path TEXT NOT NULL,
  fingerprint TEXT,
  size_bytes INTEGER NOT NULL DEFAULT 0,
  mtime_ms INTEGER NOT NULL DEFAULT 0,
  placeholder INTEGER NOT NULL DEFAULT 0 CHECK (placeholder IN (0, 1)),
  index_state TEXT NOT NULL DEFAULT 'pending'
    CHECK (index_state IN ('pending', 'indexed', 'name_only', 'unsupported', 'failed')),
  indexed_at_ms INTEGER,
  missing_since_ms INTEGER,
  -- Bumped on every content change; an index job commits only for the generation it read.
  content_generation INTEGER NOT NULL DEFAULT 0,
  saved_copy_as_of_ms INTEGER,
  clean_seq INTEGER NOT NULL DEFAULT 0,
  absent_since_ms INTEGER,
  hide_reason TEXT
);
CREATE INDEX IF NOT EXISTS idx_rec_source_files_fingerprint ON rec_source_files(fingerprint);
CREATE INDEX IF NOT EXISTS idx_rec_source_files_root ON rec_source_files(root_id);
CREATE INDEX IF NOT EXISTS idx_rec_source_files_path_any ON rec_source_files(path);
CREATE UNIQUE INDEX IF NOT EXISTS idx_rec_source_files_present_path ON rec_source_files(path)
  WHERE missing_since_ms IS NULL;
CREATE TABLE IF NOT EXISTS rec_chunks (
  id TEXT PRIMARY KEY NOT NULL,
  source_id TEXT NOT NULL REFERENCES rec_records(id),
  ordinal INTEGER NOT NULL,
  title TEXT,
  snippet TEXT NOT NULL,
  start_offset INTEGER NOT NULL DEFAULT 0,
  end_offset INTEGER NOT NULL DEFAULT 0,
  content_hash TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_rec_chunks_source ON rec_chunks(source_id, ordinal);
CREATE INDEX IF NOT EXISTS idx_rec_chunks_hash ON rec_chunks(content_hash, ordinal);
CREATE TABLE IF NOT EXISTS rec_vectors (
  chunk_id TEXT NOT NULL REFERENCES rec_chunks(id),
  model_id TEXT NOT NULL,
  dim INTEGER NOT NULL CHECK (dim > 0),
  vector BLOB NOT NULL CHECK (length(vector) = dim * 4),
  input_key TEXT,
  PRIMARY KEY (chunk_id, model_id, dim)
);
CREATE INDEX IF NOT EXISTS idx_rec_vectors_space ON rec_vectors(model_id, dim);
CREATE INDEX IF NOT EXISTS idx_rec_vectors_space_chunk ON rec_vectors(model_id, dim, chunk_id);
CREATE TABLE IF NOT EXISTS rec_source_scopes (
  source_id TEXT NOT NULL REFERENCES rec_records(id),
  scope_id TEXT NOT NULL,
  origin TEXT NOT NULL,
  confidence REAL,
  status TEXT NOT NULL CHECK (status IN ('active', 'rejected')),
  updated_at_ms INTEGER NOT NULL,
  PRIMARY KEY (source_id, scope_id)
);
CREATE INDEX IF NOT EXISTS idx_rec_source_scopes_scope ON rec_source_scopes(scope_id, status);
CREATE TABLE IF NOT EXISTS rec_source_exclusions (
  path_hash TEXT PRIMARY KEY NOT NULL,
  fingerprint TEXT,
  created_at_ms INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_rec_source_exclusions_fp ON rec_source_exclusions(fingerprint);
CREATE TABLE IF NOT EXISTS rec_chunk_terms (
  term TEXT NOT NULL,
  chunk_id TEXT NOT NULL,
  PRIMARY KEY (term, chunk_id)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS idx_rec_chunk_terms_chunk ON rec_chunk_terms(chunk_id);
CREATE TABLE IF NOT EXISTS rec_source_index (
  source_id TEXT PRIMARY KEY NOT NULL,
  indexed_generation INTEGER,
  indexed_title TEXT,
  terms_version INTEGER NOT NULL DEFAULT 0,
  index_revision INTEGER NOT NULL DEFAULT 0,
  class_state TEXT NOT NULL DEFAULT 'pending'
    CHECK (class_state IN ('pending', 'assigned', 'shared', 'uncertain', 'signal_free')),
  class_scores_json TEXT,
  family_key TEXT,
  version_date_ms INTEGER,
  is_draft INTEGER NOT NULL DEFAULT 0,
  class_generation INTEGER,
  class_profile_epoch INTEGER,
  updated_at_ms INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_rec_source_index_family ON rec_source_index(family_key);
CREATE TABLE IF NOT EXISTS rec_source_coverage (
  attachment_id TEXT NOT NULL,
  file_id TEXT NOT NULL,
  PRIMARY KEY (attachment_id, file_id)
);
CREATE INDEX IF NOT EXISTS idx_rec_source_coverage_file ON rec_source_coverage(file_id);
CREATE TABLE IF NOT EXISTS rec_source_file_grants (
  file_id TEXT PRIMARY KEY NOT NULL
);
CREATE TABLE IF NOT EXISTS rec_source_dirty (
  file_id TEXT PRIMARY KEY NOT NULL,
  dirty_seq INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS rec_source_dirty_counter (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  value INTEGER NOT NULL
);
INSERT OR IGNORE INTO rec_source_dirty_counter (id, value) VALUES (1, 0);
CREATE TABLE IF NOT EXISTS rec_absent_records (
  record_id TEXT PRIMARY KEY NOT NULL
);
CREATE TABLE IF NOT EXISTS rec_file_revisions (
  revision_id TEXT PRIMARY KEY NOT NULL,
  file_id TEXT NOT NULL REFERENCES rec_records(id),
  revision_no INTEGER NOT NULL,
  capture_hash TEXT NOT NULL,
  extractor_versions TEXT NOT NULL,
  source_pages INTEGER NOT NULL DEFAULT 0,
  created_at_ms INTEGER NOT NULL,
  UNIQUE (file_id, revision_no)
);
CREATE TABLE IF NOT EXISTS rec_file_sections (
  section_id TEXT PRIMARY KEY NOT NULL,
  revision_id TEXT NOT NULL REFERENCES rec_file_revisions(revision_id),
  file_id TEXT NOT NULL REFERENCES rec_records(id),
  ordinal INTEGER NOT NULL,
  kind TEXT NOT NULL,
  locator TEXT NOT NULL,
  context TEXT NOT NULL DEFAULT '',
  text TEXT NOT NULL,
  content_key TEXT NOT NULL,
  prev_key TEXT,
  next_key TEXT,
  sensitivity TEXT NOT NULL DEFAULT 'unchecked' CHECK (sensitivity IN ('unchecked', 'normal', 'health', 'hr')),
  sensitivity_version INTEGER,
  recognized INTEGER,
  UNIQUE (revision_id, ordinal)
);
CREATE INDEX IF NOT EXISTS idx_rec_file_sections_file ON rec_file_sections(file_id);
CREATE INDEX IF NOT EXISTS idx_rec_file_sections_key ON rec_file_sections(content_key);
CREATE TABLE IF NOT EXISTS rec_keyword_docs (
  doc_id INTEGER PRIMARY KEY,
  kind TEXT NOT NULL,
  entry_id TEXT NOT NULL,
  source_id TEXT NOT NULL,
  UNIQUE (kind, entry_id)
);
CREATE INDEX IF NOT EXISTS idx_rec_keyword_docs_source ON rec_keyword_docs(source_id);
CREATE VIRTUAL TABLE IF NOT EXISTS rec_keyword_fts USING fts5(body, tokenize = 'unicode61 remove_diacritics 2');
CREATE TABLE IF NOT EXISTS rec_file_outlines (
  file_id TEXT PRIMARY KEY NOT NULL,
  revision_id TEXT NOT NULL,
  text TEXT NOT NULL,
  writer TEXT NOT NULL,
  model_id TEXT NOT NULL,
  dim INTEGER NOT NULL CHECK (dim > 0),
  vector BLOB NOT NULL CHECK (length(vector) = dim * 4),
  written_at_ms INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS rec_keyword_purge (
  id INTEGER PRIMARY KEY CHECK (id = 1)
);
CREATE TRIGGER IF NOT EXISTS trg_rec_sources_erase_cascade AFTER DELETE ON rec_sources BEGIN
  DELETE FROM rec_vectors WHERE chunk_id IN (SELECT id FROM rec_chunks WHERE source_id = OLD.id);
  DELETE FROM rec_chunks WHERE source_id = OLD.id;
  DELETE FROM rec_file_sections WHERE file_id = OLD.id;
  DELETE FROM rec_file_revisions WHERE file_id = OLD.id;
  DELETE FROM rec_source_files WHERE id = OLD.id;
END;
CREATE TRIGGER IF NOT EXISTS trg_rec_records_tombstone_cascade AFTER UPDATE OF tombstone ON rec_records
WHEN NEW.tombstone = 1 BEGIN
  DELETE FROM rec_vectors WHERE chunk_id IN (SELECT id FROM rec_chunks WHERE source_id = NEW.id);
  DELETE FROM rec_chunks WHERE source_id = NEW.id;
  DELETE FROM rec_file_sections WHERE file_id = NEW.id;
  DELETE FROM rec_file_revisions WHERE file_id = NEW.id;
  DELETE FROM rec_source_files WHERE id = NEW.id;
END;
CREATE TRIGGER IF NOT EXISTS trg_rec_chunks_delete_vectors AFTER DELETE ON rec_chunks BEGIN
  DELETE FROM rec_vectors WHERE chunk_id = OLD.id;
END;
CREATE TRIGGER IF NOT EXISTS trg_rec_chunks_delete_terms AFTER DELETE ON rec_chunks BEGIN
  DELETE FROM rec_chunk_terms WHERE chunk_id = OLD.id;
END;
CREATE TRIGGER IF NOT EXISTS trg_rec_sources_delete_index AFTER DELETE ON rec_sources BEGIN
  DELETE FROM rec_source_index WHERE source_id = OLD.id;
END;
CREATE TRIGGER IF NOT EXISTS trg_rec_records_tombstone_index AFTER UPDATE OF tombstone ON rec_records
WHEN NEW.tombstone = 1 BEGIN
  DELETE FROM rec_source_index WHERE source_id = NEW.id;
END;
CREATE TRIGGER IF NOT EXISTS trg_rec_absent_records_tombstone AFTER UPDATE OF tombstone ON rec_records
WHEN NEW.tombstone = 1 BEGIN
  DELETE FROM rec_absent_records WHERE record_id = NEW.id;
END;
CREATE TRIGGER IF NOT EXISTS trg_rec_keyword_docs_delete AFTER DELETE ON rec_keyword_docs BEGIN
  DELETE FROM rec_keyword_fts WHERE rowid = OLD.doc_id;
  INSERT OR IGNORE INTO rec_keyword_purge (id) VALUES (1);
END;
CREATE TRIGGER IF NOT EXISTS trg_rec_keyword_chunk_delete AFTER DELETE ON rec_chunks BEGIN
  DELETE FROM rec_keyword_docs WHERE kind = 'chunk' AND entry_id = OLD.id;
END;
CREATE TRIGGER IF NOT EXISTS trg_rec_keyword_chunk_update AFTER UPDATE ON rec_chunks BEGIN
  DELETE FROM rec_keyword_docs WHERE kind = 'chunk' AND entry_id = OLD.id;
END;
CREATE TRIGGER IF NOT EXISTS trg_rec_keyword_outline_delete AFTER DELETE ON rec_file_outlines BEGIN
  DELETE FROM rec_keyword_docs WHERE kind = 'outline' AND entry_id = OLD.file_id;
END;
CREATE TRIGGER IF NOT EXISTS trg_rec_keyword_outline_update AFTER UPDATE ON rec_file_outlines BEGIN
  DELETE FROM rec_keyword_docs WHERE kind = 'outline' AND entry_id = OLD.file_id;
END;
CREATE TRIGGER IF NOT EXISTS trg_rec_keyword_tombstone AFTER UPDATE OF tombstone ON rec_records
WHEN NEW.tombstone = 1 BEGIN
  DELETE FROM rec_file_outlines WHERE file_id = NEW.id;
  DELETE FROM rec_keyword_docs WHERE source_id = NEW.id;
END;
CREATE TRIGGER IF NOT EXISTS trg_rec_keyword_source_delete AFTER DELETE ON rec_sources BEGIN
  DELETE FROM rec_file_outlines WHERE file_id = OLD.id;
  DELETE FROM rec_keyword_docs WHERE source_id = OLD.id;
END;
CREATE TRIGGER IF NOT EXISTS trg_rec_keyword_record_delete AFTER DELETE ON rec_records BEGIN
  DELETE FROM rec_file_outlines WHERE file_id = OLD.id;
  DELETE FROM rec_keyword_docs WHERE source_id = OLD.id;
END;
CREATE TRIGGER IF NOT EXISTS trg_rec_file_outlines_file_delete AFTER DELETE ON rec_source_files BEGIN
  DELETE FROM rec_file_outlines WHERE file_id = OLD.id;
END;
DROP TRIGGER IF EXISTS trg_rec_source_files_unlink;
CREATE TRIGGER trg_rec_source_files_unlink AFTER DELETE ON rec_source_files BEGIN
  DELETE FROM rec_source_coverage WHERE file_id = OLD.id;
  DELETE FROM rec_source_file_grants WHERE file_id = OLD.id;
END;
DROP TRIGGER IF EXISTS trg_rec_source_roots_unlink;
CREATE TRIGGER trg_rec_source_roots_unlink AFTER DELETE ON rec_source_roots BEGIN
  DELETE FROM rec_source_coverage WHERE attachment_id = OLD.id;
END;
)sql";

// The fact governance tables that the lookups and the insert path read or write. Their views and
// triggers belong with the fact code.
constexpr std::string_view kFactGovernanceTables = R"sql(
CREATE TABLE IF NOT EXISTS rec_fact_evidence (
  fact_id TEXT NOT NULL,
  event_id TEXT NOT NULL,
  source_id TEXT,
  scope_id TEXT NOT NULL,
  seen_at_ms INTEGER NOT NULL,
  seen_day INTEGER NOT NULL,
  span_start INTEGER,
  span_end INTEGER,
  device_id TEXT NOT NULL,
  origin_route TEXT CHECK (origin_route IS NULL OR origin_route IN ('device','cloud')),
  PRIMARY KEY (fact_id, event_id)
);
CREATE INDEX IF NOT EXISTS idx_rec_fact_evidence_source ON rec_fact_evidence(source_id);
CREATE INDEX IF NOT EXISTS idx_rec_fact_evidence_scope ON rec_fact_evidence(scope_id);
CREATE TABLE IF NOT EXISTS rec_fact_supersessions (
  id TEXT PRIMARY KEY NOT NULL,
  predecessor_id TEXT NOT NULL,
  successor_id TEXT NOT NULL,
  scope_id TEXT NOT NULL,
  said_at_ms INTEGER NOT NULL,
  explicitness INTEGER NOT NULL,
  device_id TEXT NOT NULL,
  hlc TEXT NOT NULL,
  UNIQUE (predecessor_id, successor_id)
);
CREATE INDEX IF NOT EXISTS idx_rec_fact_supersessions_pred ON rec_fact_supersessions(predecessor_id);
CREATE INDEX IF NOT EXISTS idx_rec_fact_supersessions_succ ON rec_fact_supersessions(successor_id);
CREATE TABLE IF NOT EXISTS rec_fact_holds (
  fact_id TEXT NOT NULL,
  reason TEXT NOT NULL CHECK (reason IN ('disputed', 'rehome')),
  scope_id TEXT NOT NULL,
  at_ms INTEGER NOT NULL,
  PRIMARY KEY (fact_id, reason)
);
CREATE TABLE IF NOT EXISTS rec_fact_suppressions (
  fact_id TEXT NOT NULL,
  reason TEXT NOT NULL CHECK (reason IN ('forget', 'resolution')),
  cause_op TEXT NOT NULL,
  created_at_ms INTEGER NOT NULL,
  PRIMARY KEY (fact_id, reason, cause_op)
);
CREATE TABLE IF NOT EXISTS rec_revocation (
  scope_id TEXT PRIMARY KEY NOT NULL,
  epoch INTEGER NOT NULL DEFAULT 0
);
)sql";

constexpr std::string_view kPayloadTables[] = {
    "rec_scopes",  "rec_profile_items", "rec_people",     "rec_sent_texts",      "rec_imports",
    "rec_sources", "rec_facts",         "rec_orgs",       "rec_items",           "rec_actions",
    "rec_pages",   "rec_edges",         "rec_page_lines", "rec_memory_questions"};

}  // namespace

std::string_view header_payload_local_schema() {
  return kHeaderPayloadLocal;
}

std::string_view sources_files_search_schema() {
  return kSourcesFilesSearch;
}

std::string_view payload_table(RecordKind kind) {
  return kPayloadTables[static_cast<int>(kind)];
}

std::expected<void, RecordError> create_records_tables(Connection& connection) {
  TIVRO_TRY_VOID(connection.exec(kHeaderPayloadLocal));
  TIVRO_TRY_VOID(connection.exec(kSourcesFilesSearch));
  return connection.exec(kFactGovernanceTables);
}

}  // namespace tivro::core::records

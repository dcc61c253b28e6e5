#include "core/records/insert.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "core/expected.h"
#include "core/records/documents.h"
#include "core/records/facts.h"
#include "core/utf8.h"

namespace tivro::core::records {

namespace {

bool blank(std::string_view s) {
  const auto cs = decode_utf8(s);
  return std::all_of(cs.begin(), cs.end(), is_unicode_white_space);
}

std::size_t word_count(std::string_view s) {
  std::size_t words = 0;
  bool in_word = false;
  for (char32_t c : decode_utf8(s)) {
    if (is_unicode_white_space(c)) {
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      ++words;
    }
  }
  return words;
}

std::unexpected<RecordError> invalid(std::string detail) {
  return std::unexpected(RecordError::invalid(std::move(detail)));
}

std::expected<void, RecordError> not_empty(std::string_view value, const char* label) {
  if (blank(value)) return invalid(std::string(label) + " is empty");
  return {};
}

std::expected<RecordMeta, RecordError> live_meta(SqlExecutor& ex, const RecordId& id) {
  auto found = TIVRO_TRY(find_meta(ex, id));
  if (!found) return std::unexpected(RecordError::not_found(id.str()));
  if (found->tombstone) return std::unexpected(RecordError::erased(id.str()));
  return std::move(*found);
}

constexpr std::size_t kMaxPageWords = 300;
constexpr std::size_t kMaxLineChars = 400;

}  // namespace

bool Allowed::permits(const RecordId& scope) const {
  switch (kind) {
    case Kind::Any:
      return true;
    case Kind::One:
      return !scopes.empty() && scopes.front() == scope;
    case Kind::List:
      return std::find(scopes.begin(), scopes.end(), scope) != scopes.end();
  }
  return false;
}

bool scope_is_personal(const RecordId& id) {
  return id.str() == "personal";
}

std::vector<RecordId> unique(std::vector<RecordId> ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

std::optional<OriginRoute> merge_routes(std::optional<OriginRoute> a, std::optional<OriginRoute> b) {
  if (a == OriginRoute::Device || b == OriginRoute::Device) return OriginRoute::Device;
  if (a == OriginRoute::Cloud || b == OriginRoute::Cloud) return OriginRoute::Cloud;
  return std::nullopt;
}

std::expected<void, RecordError> validate_payload(const RecordPayload& payload) {
  struct Visitor {
    std::expected<void, RecordError> operator()(const ScopePayload& p) const {
      if (p.scope_kind == ScopeKind::Personal) return invalid("only one personal scope exists");
      return not_empty(p.name, "scope name");
    }
    std::expected<void, RecordError> operator()(const ProfileItemPayload& p) const {
      return not_empty(p.value, "profile value");
    }
    std::expected<void, RecordError> operator()(const PersonPayload& p) const {
      return not_empty(p.display_name, "person name");
    }
    std::expected<void, RecordError> operator()(const SentTextPayload& p) const {
      const auto chars = utf8_length(p.text);
      for (const auto& span : p.spans)
        if (span.end < span.start || span.end > chars) return invalid("span outside the text");
      return {};
    }
    std::expected<void, RecordError> operator()(const ImportPayload&) const { return {}; }
    std::expected<void, RecordError> operator()(const SourcePayload& p) const {
      if (p.source_kind == SourceKind::File && p.content)
        return invalid("a file source keeps no content (sources by reference)");
      return {};
    }
    std::expected<void, RecordError> operator()(const FactPayload& p) const {
      return not_empty(p.predicate, "fact predicate");
    }
    std::expected<void, RecordError> operator()(const OrgPayload& p) const {
      return not_empty(p.name, "organization name");
    }
    std::expected<void, RecordError> operator()(const ItemPayload& p) const {
      const bool ok = p.item_kind == ItemKind::Note
                          ? (p.status == ItemState::Draft || p.status == ItemState::Final)
                          : (p.status == ItemState::Scheduled || p.status == ItemState::Live ||
                             p.status == ItemState::Recorded || p.status == ItemState::Cancelled);
      if (!ok)
        return invalid("a " + std::string(as_str(p.item_kind)) + " cannot be " +
                       std::string(as_str(p.status)));
      return {};
    }
    std::expected<void, RecordError> operator()(const ActionPayload& p) const {
      TIVRO_TRY_VOID(not_empty(p.text, "action text"));
      if (p.span_start && p.span_end && *p.span_end < *p.span_start) return invalid("span outside the text");
      return {};
    }
    std::expected<void, RecordError> operator()(const PagePayload& p) const {
      if (p.layout == PageLayout::Lines && !p.body.empty()) return invalid("a lines page keeps no body");
      if (word_count(p.body) > kMaxPageWords)
        return invalid("a page holds at most " + std::to_string(kMaxPageWords) + " words");
      return {};
    }
    std::expected<void, RecordError> operator()(const EdgePayload& p) const {
      if (p.from_id == p.to_id) return invalid("an edge needs two different ends");
      return {};
    }
    std::expected<void, RecordError> operator()(const PageLinePayload& p) const {
      TIVRO_TRY_VOID(not_empty(p.text, "page line"));
      if (utf8_length(p.text) > kMaxLineChars)
        return invalid("a page line holds at most " + std::to_string(kMaxLineChars) + " characters");
      return {};
    }
    std::expected<void, RecordError> operator()(const MemoryQuestionPayload& p) const {
      if (!p.score || !std::isfinite(*p.score)) return invalid("a question score is a number");
      return {};
    }
  };
  return std::visit(Visitor{}, payload);
}

std::vector<RecordId> dependencies(const NewRecord& record) {
  std::vector<RecordId> deps = record.parents;
  auto add = [&](const std::optional<RecordId>& id) {
    if (id) deps.push_back(*id);
  };
  if (auto* f = std::get_if<FactPayload>(&record.payload)) {
    add(f->source_id);
    add(f->subject_id);
  } else if (auto* a = std::get_if<ActionPayload>(&record.payload)) {
    add(a->item_id);
    add(a->source_id);
  } else if (auto* e = std::get_if<EdgePayload>(&record.payload)) {
    deps.push_back(e->from_id);
    deps.push_back(e->to_id);
  }
  std::erase_if(deps, scope_is_personal);
  return unique(std::move(deps));
}

std::expected<Allowed, RecordError> allowed_scopes(SqlExecutor& ex, const RecordMeta& m) {
  if (m.kind == RecordKind::Scope) {
    if (scope_is_personal(m.id)) return Allowed{};
    return Allowed{Allowed::Kind::One, {m.id}};
  }
  if (m.kind == RecordKind::Source) {
    auto scopes = TIVRO_TRY(document_scopes(ex, m.id));
    if (auto* list = std::get_if<std::vector<RecordId>>(&scopes)) return Allowed{Allowed::Kind::List, *list};
    if (std::holds_alternative<UnassignedDocument>(scopes)) return Allowed{};
  }
  if (scope_is_personal(m.scope_id)) return Allowed{};
  return Allowed{Allowed::Kind::One, {m.scope_id}};
}

std::expected<void, RecordError> check_reference_scope(SqlExecutor& ex, const ActionPayload& action,
                                                       const RecordId& scope) {
  for (const auto& named : {action.owner_person_id, action.counterparty_id}) {
    if (!named) continue;
    auto m = TIVRO_TRY(meta(ex, *named));
    auto allowed = TIVRO_TRY(allowed_scopes(ex, m));
    if (!allowed.permits(scope))
      return invalid("an action in scope " + scope.str() + " cannot name " + named->str() +
                     " from another scope");
  }
  return {};
}

std::expected<void, RecordError> check_edge_home(const RecordId& scope, const RecordId& from,
                                                 EdgeRel relation, const std::vector<EdgeHome>& homes) {
  std::set<RecordId> distinct;
  for (const auto& h : homes)
    if (h.home) distinct.insert(*h.home);
  std::optional<RecordId> home;
  if (distinct.size() == 1) {
    home = *distinct.begin();
  } else if (distinct.size() >= 2) {
    if (relation != EdgeRel::FollowsUp)
      return invalid("a " + std::string(as_str(relation)) + " edge cannot link two projects");
    for (const auto& h : homes)
      if (h.dependency == from) {
        home = h.home;
        break;
      }
  }
  if (home && *home != scope) return invalid("this edge lives in scope " + home->str());
  return {};
}

std::expected<void, RecordError> write_payload(SqlExecutor& ex, const RecordId& id,
                                               const RecordPayload& payload) {
  const auto kind = kind_of(payload);
  const auto& table = kind_table(kind);
  SqlParams values{id};
  auto columns = TIVRO_TRY(payload_values(payload));
  values.insert(values.end(), columns.begin(), columns.end());
  std::string placeholders;
  for (std::size_t i = 0; i < values.size(); ++i) placeholders += i ? ", ?" : "?";
  std::string sql;
  if (kind == RecordKind::Item) {
    sql = "INSERT INTO " + std::string(table.table) + " (id, " + std::string(table.columns) + ") VALUES (" +
          placeholders + ") ON CONFLICT(id) DO UPDATE SET ";
    std::string_view cols = table.columns;
    bool first = true;
    while (!cols.empty()) {
      auto comma = cols.find(", ");
      std::string col(cols.substr(0, comma));
      sql += (first ? "" : ", ") + col + " = excluded." + col;
      first = false;
      cols = comma == std::string_view::npos ? std::string_view{} : cols.substr(comma + 2);
    }
  } else {
    sql = "INSERT OR REPLACE INTO " + std::string(table.table) + " (id, " + std::string(table.columns) +
          ") VALUES (" + placeholders + ")";
  }
  TIVRO_TRY(ex.execute(sql, values));
  if (const auto* fact = std::get_if<FactPayload>(&payload)) {
    TIVRO_TRY(ex.execute(
        "UPDATE rec_facts SET merge_key = ?, said_at_ms = COALESCE(said_at_ms, ?, (SELECT created_at_ms FROM "
        "rec_records WHERE id = ?)) WHERE id = ?",
        {merge_key(fact->subject_id, fact->conflict_key, fact->predicate, fact->object), fact->valid_from_ms,
         id, id}));
  }
  return {};
}

std::expected<RecordMeta, RecordError> insert_row(SqlExecutor& ex, StoreContext& ctx, const RecordId& id,
                                                  const NewRecord& record, const PrivacyLabels& labels,
                                                  std::optional<OriginRoute> route) {
  const Hlc stamp = ctx.clock.now();
  const auto now = static_cast<std::int64_t>(ctx.clock.read_time());
  const auto kind = kind_of(record.payload);
  TIVRO_TRY(ex.execute(
      "INSERT INTO rec_records (id, kind, schema_version, owner_account_id, device_id, hlc, created_at_ms, "
      "updated_at_ms, tombstone, scope_id, scope_key_id, sensitivity, visibility, sync_policy, "
      "deletion_generation, "
      "author_device, author_id, origin_route, generation) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0, ?, NULL, ?, ?, "
      "?, 0, ?, "
      "?, ?, 0)",
      {id, SqlValue(as_str(kind)), 1, ctx.account_id, ctx.clock.node(), stamp.encode(), now, now,
       record.scope, SqlValue(as_str(labels.sensitivity)), SqlValue(as_str(labels.visibility)),
       SqlValue(as_str(labels.sync_policy)), ctx.clock.node(), ctx.account_id,
       route ? SqlValue(as_str(*route)) : SqlValue()}));
  TIVRO_TRY_VOID(write_payload(ex, id, record.payload));
  for (const auto& parent : unique(record.parents))
    TIVRO_TRY(
        ex.execute("INSERT OR IGNORE INTO rec_links (child_id, parent_id) VALUES (?, ?)", {id, parent}));
  RecordMeta m;
  m.id = id;
  m.kind = kind;
  m.schema_version = 1;
  m.owner_account_id = ctx.account_id;
  m.device_id = ctx.clock.node();
  m.hlc = stamp;
  m.created_at_ms = now;
  m.updated_at_ms = now;
  m.scope_id = record.scope;
  m.labels = labels;
  m.author_device = ctx.clock.node();
  m.author_id = ctx.account_id;
  m.origin_route = route;
  return m;
}

std::expected<RecordMeta, RecordError> create(SqlExecutor& ex, StoreContext& ctx, NewRecord record) {
  return insert(ex, ctx, RecordId::new_v7(), std::move(record), std::nullopt, InsertMode::Ordinary);
}

std::expected<RecordMeta, RecordError> insert(SqlExecutor& ex, StoreContext& ctx, const RecordId& id,
                                              NewRecord record, std::optional<OriginRoute> origin_route,
                                              InsertMode mode) {
  if (scope_is_personal(id)) return invalid("the personal scope is created by ensure_personal_scope");
  const RecordKind kind = kind_of(record.payload);
  if (kind == RecordKind::Scope || kind == RecordKind::Person || kind == RecordKind::Org ||
      kind == RecordKind::Edge)
    ex.revoke_scopes({"profiles"});
  if (auto existing = TIVRO_TRY(find_meta(ex, id))) {
    if (existing->tombstone) return std::unexpected(RecordError::erased(id.str()));
    return std::unexpected(RecordError::already_exists(id.str()));
  }
  TIVRO_TRY_VOID(validate_payload(record.payload));
  if (auto* source = std::get_if<SourcePayload>(&record.payload);
      source && source->source_kind == SourceKind::File && !scope_is_personal(record.scope))
    return invalid("a file source lives at personal; assign it to projects instead");
  if ((kind == RecordKind::Page || kind == RecordKind::PageLine || kind == RecordKind::MemoryQuestion) &&
      mode != InsertMode::PageRender)
    return invalid("pages are rendered from facts with pages::render_page");

  PrivacyLabels labels = record.labels;
  if (labels.sensitivity == Sensitivity::Health) labels.sync_policy = SyncPolicy::DeviceOnly;
  std::optional<OriginRoute> route = origin_route;
  if (auto* fact = std::get_if<FactPayload>(&record.payload);
      !route && fact && fact->extraction_version.starts_with("facts-v"))
    route = OriginRoute::Device;

  auto scope_meta = TIVRO_TRY(find_meta(ex, record.scope));
  if (!scope_meta) return std::unexpected(RecordError::not_found(record.scope.str()));
  if (scope_meta->tombstone) return std::unexpected(RecordError::erased(record.scope.str()));
  if (scope_meta->kind != RecordKind::Scope) return invalid(record.scope.str() + " is not a scope");
  if (kind == RecordKind::Scope && !scope_is_personal(record.scope))
    return invalid("scopes live in the personal scope");
  labels = PrivacyLabels::strictest(labels, scope_meta->labels);

  const auto deps = dependencies(record);

  std::optional<RecordId> cited;
  if (auto* f = std::get_if<FactPayload>(&record.payload)) cited = f->source_id;
  if (auto* a = std::get_if<ActionPayload>(&record.payload)) cited = a->source_id;
  if (cited) {
    auto c = TIVRO_TRY(live_meta(ex, *cited));
    if (c.kind != RecordKind::Source)
      return invalid(std::string(as_str(kind)) + " can only cite a source record, not a " +
                     std::string(as_str(c.kind)));
  }
  if (auto* action = std::get_if<ActionPayload>(&record.payload)) {
    if (action->item_id) {
      auto item = TIVRO_TRY(meta(ex, *action->item_id));
      if (item.kind != RecordKind::Item) return invalid(action->item_id->str() + " is not an item");
    }
    TIVRO_TRY_VOID(check_reference_scope(ex, *action, record.scope));
  }
  const auto* edge = std::get_if<EdgePayload>(&record.payload);
  std::vector<EdgeHome> homes;
  for (const auto& dep : deps) {
    auto dep_meta = TIVRO_TRY(live_meta(ex, dep));
    auto allowed = TIVRO_TRY(allowed_scopes(ex, dep_meta));
    const bool document = allowed.kind == Allowed::Kind::List;
    if (!edge) {
      if (!allowed.permits(record.scope)) {
        if (document)
          return invalid("a record derived from document " + dep.str() + " must live in one of its scopes");
        return invalid("a record derived from " + dep.str() + " must stay in its scope");
      }
    } else {
      if (document && !allowed.permits(record.scope))
        return invalid("a record derived from document " + dep.str() + " must live in one of its scopes");
      std::optional<RecordId> home;
      if (allowed.kind == Allowed::Kind::One) home = allowed.scopes.front();
      homes.push_back({dep, home});
    }
    labels = PrivacyLabels::strictest(labels, dep_meta.labels);
    route = merge_routes(route, dep_meta.origin_route);
  }
  if (edge) TIVRO_TRY_VOID(check_edge_home(record.scope, edge->from_id, edge->rel, homes));

  NewRecord to_write = record;
  to_write.parents = deps;
  auto written = TIVRO_TRY(insert_row(ex, ctx, id, to_write, labels, route));

  if (kind == RecordKind::Fact) {
    if (mode != InsertMode::WithoutEvidence) {
      auto stored = TIVRO_TRY(get(ex, id));
      if (stored) {
        if (const auto* fact = std::get_if<FactPayload>(&stored->payload)) {
          EvidenceRow row;
          row.fact_id = id;
          row.event_id = fact->source_id ? "source:" + fact->source_id->str() : "fact:" + id.str();
          row.source_id = fact->source_id;
          row.scope_id = stored->meta.scope_id;
          row.seen_at_ms = stored->meta.created_at_ms;
          const std::int64_t day_ms = 86'400'000;
          row.seen_day =
              row.seen_at_ms >= 0 ? row.seen_at_ms / day_ms : -((-row.seen_at_ms + day_ms - 1) / day_ms);
          row.span_start = fact->span_start;
          row.span_end = fact->span_end;
          row.device_id = ctx.clock.node();
          row.origin_route = stored->meta.origin_route;
          TIVRO_TRY_VOID(add_evidence(ex, row));
        }
      }
    }
    TIVRO_TRY_VOID(mark_pages_stale(ex, record.scope));
  }
  return written;
}

std::expected<std::string, RecordError> ensure_personal_scope(SqlExecutor& ex,
                                                              const std::string& account_id) {
  auto device = TIVRO_TRY(local_get(ex, "device_id"));
  if (!device) {
    device = RecordId::new_v7().str();
    TIVRO_TRY(ex.execute("INSERT INTO rec_local (key, value) VALUES ('device_id', ?)", {*device}));
  }
  if (!TIVRO_TRY(find_meta(ex, RecordId::personal_scope()))) {
    HlcClock clock(*device);
    StoreContext ctx{account_id, clock};
    TIVRO_TRY(insert_row(ex, ctx, RecordId::personal_scope(),
                         NewRecord::personal(ScopePayload::make(ScopeKind::Personal, "")), PrivacyLabels{},
                         std::nullopt));
  }
  return *device;
}

}  // namespace tivro::core::records

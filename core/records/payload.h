#pragma once
// The kind-specific part of a record: one payload structure per record kind, the closed enumerations
// whose texts fill the payload columns, and the choice RecordPayload that holds one of them.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/policy/admission.h"
#include "core/records/enum_text.h"
#include "core/records/types.h"

namespace tivro::core::records {

enum class ScopeKind { Personal, Project, Dossier };
enum class ScopeStatus { Active, Archived };
enum class ProfileField {
  Name,
  Role,
  Company,
  SignOff,
  Language,
  RegisterDefault,
  CurrentProject,
  About,
  StyleRule
};
enum class ItemOrigin { Typed, Voice, Import, Learned };
enum class ItemStatus { Suggested, Confirmed };
enum class Register { Formal, Informal, Unknown };
enum class ImportAssistant { Chatgpt, Claude, Gemini, Other, ClaudeCode, Codex };
enum class ImportStatus { PendingReview, Reviewed };
enum class SourceKind {
  Dictation,
  Note,
  Import,
  SentText,
  RepliedThread,
  Recap,
  Transcript,
  RememberThis,
  File,
  AssistantTurn
};
enum class Trust { Own, Untrusted, Drafted };
enum class Modality { Stated, Proposed, Agreed, Unknown };
enum class FactStatus { Suggested, Confirmed, Locked, Rejected };
enum class LinkOrigin { User, Rule, Learned, Embedding, Llm, Import };
enum class ItemKind { Note, Meeting };
enum class ItemState { Draft, Final, Scheduled, Live, Recorded, Cancelled };
enum class ActionKind { Commitment, NextStep };
enum class ActionStatus { Open, Done, Dismissed };
enum class PageSubject { Profile, Project, Person, Org, Topic, ProjectStatus, Voice };
enum class PageLayout { Facts, Lines };
enum class LineState { Active, Guess, Locked, Dropped };
enum class LineOrigin { Job, User };
enum class QuestionKind { Goal, Formality, Promise, Date, SamePerson };
enum class QuestionState { Open, Yes, No, Edited, Expired };
enum class EdgeRel { Attended, Mentions, WorksAt, ClientOf, FollowsUp, SameAs, Supersedes };
enum class EdgeStatus { Active, Rejected };

TIVRO_ENUM_TEXTS(ScopeKind, "personal", "project", "dossier");
TIVRO_ENUM_TEXTS(ScopeStatus, "active", "archived");
TIVRO_ENUM_TEXTS(ProfileField, "name", "role", "company", "sign_off", "language", "register_default",
                 "current_project", "about", "style_rule");
TIVRO_ENUM_TEXTS(ItemOrigin, "typed", "voice", "import", "learned");
TIVRO_ENUM_TEXTS(ItemStatus, "suggested", "confirmed");
TIVRO_ENUM_TEXTS(Register, "formal", "informal", "unknown");
TIVRO_ENUM_TEXTS(ImportAssistant, "chatgpt", "claude", "gemini", "other", "claude_code", "codex");
TIVRO_ENUM_TEXTS(ImportStatus, "pending_review", "reviewed");
TIVRO_ENUM_TEXTS(SourceKind, "dictation", "note", "import", "sent_text", "replied_thread", "recap",
                 "transcript", "remember_this", "file", "assistant_turn");
TIVRO_ENUM_TEXTS(Trust, "own", "untrusted", "drafted");
TIVRO_ENUM_TEXTS(Modality, "stated", "proposed", "agreed", "unknown");
TIVRO_ENUM_TEXTS(FactStatus, "suggested", "confirmed", "locked", "rejected");
TIVRO_ENUM_TEXTS(LinkOrigin, "user", "rule", "learned", "embedding", "llm", "import");
TIVRO_ENUM_TEXTS(ItemKind, "note", "meeting");
TIVRO_ENUM_TEXTS(ItemState, "draft", "final", "scheduled", "live", "recorded", "cancelled");
TIVRO_ENUM_TEXTS(ActionKind, "commitment", "next_step");
TIVRO_ENUM_TEXTS(ActionStatus, "open", "done", "dismissed");
TIVRO_ENUM_TEXTS(PageSubject, "profile", "project", "person", "org", "topic", "project_status", "voice");
TIVRO_ENUM_TEXTS(PageLayout, "facts", "lines");
TIVRO_ENUM_TEXTS(LineState, "active", "guess", "locked", "dropped");
TIVRO_ENUM_TEXTS(LineOrigin, "job", "user");
TIVRO_ENUM_TEXTS(QuestionKind, "goal", "formality", "promise", "date", "same_person");
TIVRO_ENUM_TEXTS(QuestionState, "open", "yes", "no", "edited", "expired");
TIVRO_ENUM_TEXTS(EdgeRel, "attended", "mentions", "works_at", "client_of", "follows_up", "same_as",
                 "supersedes");
TIVRO_ENUM_TEXTS(EdgeStatus, "active", "rejected");

using policy::AttributedSpan;

struct ScopePayload {
  ScopeKind scope_kind = ScopeKind::Project;
  std::string name;
  std::vector<std::string> aliases;
  ScopeStatus status = ScopeStatus::Active;
  static ScopePayload make(ScopeKind kind, std::string name) {
    return {kind, std::move(name), {}, ScopeStatus::Active};
  }
  bool operator==(const ScopePayload&) const = default;
};

struct ProfileItemPayload {
  ProfileField field = ProfileField::Name;
  std::string value;
  ItemOrigin origin = ItemOrigin::Typed;
  ItemStatus status = ItemStatus::Suggested;
  bool operator==(const ProfileItemPayload&) const = default;
};

struct PersonPayload {
  std::string display_name;
  std::vector<std::string> aliases;
  std::vector<std::string> emails;
  std::optional<std::string> language;
  Register register_ = Register::Unknown;
  ItemOrigin origin = ItemOrigin::Typed;
  bool operator==(const PersonPayload&) const = default;
};

struct SentTextPayload {
  SentTextState state = SentTextState::Inserted;
  std::string text;
  std::optional<std::string> app_id;
  std::optional<RecordId> person_id;
  std::optional<std::string> language;
  std::vector<AttributedSpan> spans;
  bool style_example = false;
  std::int64_t inserted_at_ms = 0;
  std::int64_t state_changed_at_ms = 0;
  bool operator==(const SentTextPayload&) const = default;
};

struct ImportPayload {
  ImportAssistant assistant = ImportAssistant::Other;
  ImportStatus status = ImportStatus::PendingReview;
  std::string raw_text;
  std::int64_t item_count = 0;
  bool operator==(const ImportPayload&) const = default;
};

struct SourcePayload {
  SourceKind source_kind = SourceKind::Dictation;
  Trust trust = Trust::Own;
  std::optional<std::string> external_ref;
  std::optional<std::string> title;
  std::optional<std::string> content;
  bool operator==(const SourcePayload&) const = default;
};

struct FactPayload {
  std::optional<RecordId> subject_id;
  std::string predicate;
  std::string object;
  Modality modality = Modality::Stated;
  std::optional<std::string> conflict_key;
  FactStatus status = FactStatus::Suggested;
  std::optional<std::int64_t> valid_from_ms;
  std::optional<std::int64_t> valid_to_ms;
  std::string extraction_version;
  std::optional<RecordId> source_id;
  std::optional<std::int64_t> span_start;
  std::optional<std::int64_t> span_end;
  std::optional<double> confidence;
  bool operator==(const FactPayload&) const = default;
};

struct OrgPayload {
  std::string name;
  std::vector<std::string> aliases;
  std::vector<std::string> domains;
  LinkOrigin origin = LinkOrigin::User;
  bool operator==(const OrgPayload&) const = default;
};

struct ItemPayload {
  ItemKind item_kind = ItemKind::Note;
  std::string title;
  ItemState status = ItemState::Draft;
  std::optional<std::int64_t> occurred_at_ms;
  std::optional<std::int64_t> starts_at_ms;
  std::optional<std::int64_t> ends_at_ms;
  std::optional<std::string> output_type;
  std::optional<std::string> external_ref;
  std::optional<std::string> calendar_ref;
  bool operator==(const ItemPayload&) const = default;
};

struct ActionPayload {
  ActionKind action_kind = ActionKind::Commitment;
  std::string text;
  std::optional<RecordId> owner_person_id;
  std::optional<RecordId> counterparty_id;
  std::optional<std::int64_t> due_ms;
  ActionStatus status = ActionStatus::Open;
  std::optional<RecordId> item_id;
  std::optional<RecordId> source_id;
  std::optional<std::int64_t> span_start;
  std::optional<std::int64_t> span_end;
  LinkOrigin origin = LinkOrigin::User;
  std::optional<double> confidence;
  bool operator==(const ActionPayload&) const = default;
};

struct PagePayload {
  PageSubject subject_kind = PageSubject::Profile;
  std::optional<RecordId> subject_id;
  std::string body;
  std::int64_t as_of_ms = 0;
  std::optional<std::string> input_hlc;
  std::int64_t version = 1;
  bool stale = false;
  PageLayout layout = PageLayout::Facts;
  bool operator==(const PagePayload&) const = default;
};

struct EdgePayload {
  RecordId from_id = RecordId::personal_scope();
  RecordId to_id = RecordId::personal_scope();
  EdgeRel rel = EdgeRel::Mentions;
  LinkOrigin origin = LinkOrigin::User;
  std::optional<double> confidence;
  EdgeStatus status = EdgeStatus::Active;
  std::optional<std::string> speaker_id;
  bool operator==(const EdgePayload&) const = default;
};

// Members in the stored order; absent optionals are written as null.
nlohmann::ordered_json to_json(const EdgePayload& edge);
[[nodiscard]] std::expected<EdgePayload, JsonError> edge_from_json(const Json& json);

struct PageLinePayload {
  RecordId page_id = RecordId::personal_scope();
  std::string heading;
  std::string text;
  LineState state = LineState::Active;
  LineOrigin origin = LineOrigin::Job;
  std::int64_t first_seen_ms = 0;
  std::int64_t last_supported_ms = 0;
  std::int64_t position = 0;
  bool operator==(const PageLinePayload&) const = default;
};

struct MemoryQuestionPayload {
  RecordId line_id = RecordId::personal_scope();
  QuestionKind kind = QuestionKind::Goal;
  std::optional<double> score;
  std::int64_t created_ms = 0;
  std::optional<std::int64_t> expires_ms;
  QuestionState state = QuestionState::Open;
  bool operator==(const MemoryQuestionPayload&) const = default;
};

// One variant per record kind, in the order of RecordKind.
using RecordPayload =
    std::variant<ScopePayload, ProfileItemPayload, PersonPayload, SentTextPayload, ImportPayload,
                 SourcePayload, FactPayload, OrgPayload, ItemPayload, ActionPayload, PagePayload, EdgePayload,
                 PageLinePayload, MemoryQuestionPayload>;

inline RecordKind kind_of(const RecordPayload& payload) {
  return static_cast<RecordKind>(payload.index());
}

// JSON array text of a list of texts, and back (a stored column that does not parse is invalid).
std::string texts_to_json(const std::vector<std::string>& texts);
[[nodiscard]] std::expected<std::vector<std::string>, RecordError> texts_from_json(const std::string& text);

}  // namespace tivro::core::records

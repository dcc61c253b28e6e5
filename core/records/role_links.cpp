#include "core/records/role_links.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace tivro::core::records {

namespace {

constexpr std::array<std::string_view, 27> kLeadingWords = {
    "the", "a",   "an",  "our", "their", "my",    "main",  "le",     "la",
    "les", "l",   "un",  "une", "notre", "nos",   "leur",  "mon",    "ma",
    "der", "die", "das", "ein", "eine",  "einer", "unser", "unsere", "unserer"};

const std::vector<std::pair<RoleNorm, std::vector<std::string_view>>>& alias_table() {
  static const std::vector<std::pair<RoleNorm, std::vector<std::string_view>>> table = {
      {RoleNorm::Customer,
       {"customer", "customers", "client", "clients", "buyer", "account", "cliente", "acheteur",
        "donneur d ordre", "kunde", "kundin", "kunden", "auftraggeber", "auftraggeberin", "endkunde"}},
      {RoleNorm::Supplier,
       {"supplier",         "suppliers",     "vendor",        "vendors",       "provider",
        "service provider", "contractor",    "subcontractor", "fournisseur",   "fournisseurs",
        "prestataire",      "sous traitant", "lieferant",     "lieferantin",   "lieferanten",
        "zulieferer",       "dienstleister", "anbieter",      "auftragnehmer", "subunternehmer"}},
      {RoleNorm::Partner,
       {"partner", "partners", "business partner", "associate", "alliance partner", "partenaire",
        "partenaires", "associe", "partnerin", "geschaftspartner", "kooperationspartner"}},
      {RoleNorm::Team,
       {"team",     "team member", "colleague",    "coworker",    "co worker",          "staff",
        "employee", "member",      "equipe",       "membre",      "membre de l equipe", "collegue",
        "employe",  "salarie",     "teammitglied", "mitarbeiter", "mitarbeiterin",      "kollege",
        "kollegin", "mitglied"}},
      {RoleNorm::DecisionMaker,
       {"decision maker", "decisionmaker", "sponsor", "executive sponsor", "approver", "budget owner",
        "signatory", "decideur", "decideuse", "decisionnaire", "entscheider", "entscheiderin",
        "entscheidungstrager", "entscheidungstragerin"}},
      {RoleNorm::Contact,
       {"contact", "point of contact", "poc", "contact person", "interlocuteur", "interlocutrice",
        "contact principal", "referent", "referente", "ansprechpartner", "ansprechpartnerin", "kontakt",
        "kontaktperson"}},
  };
  return table;
}

bool is_mark(UChar32 c) {
  const auto type = u_charType(c);
  return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_COMBINING_SPACING_MARK;
}

}  // namespace

std::string normalize_label(std::string_view label) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(label.data(), label.size()));
  icu::UnicodeString decomposed = U_SUCCESS(status) ? nfd->normalize(text, status) : text;
  if (U_FAILURE(status)) decomposed = text;
  icu::UnicodeString stripped;
  for (int32_t i = 0; i < decomposed.length();) {
    UChar32 c = decomposed.char32At(i);
    if (!is_mark(c)) stripped.append(c);
    i += U16_LENGTH(c);
  }
  stripped.toLower(icu::Locale::getRoot());
  stripped.findAndReplace(icu::UnicodeString(static_cast<UChar32>(0x00DF)), icu::UnicodeString("ss"));

  std::vector<std::string> words;
  icu::UnicodeString word;
  auto flush = [&] {
    if (word.isEmpty()) return;
    std::string utf8;
    word.toUTF8String(utf8);
    words.push_back(std::move(utf8));
    word.remove();
  };
  for (int32_t i = 0; i < stripped.length();) {
    UChar32 c = stripped.char32At(i);
    i += U16_LENGTH(c);
    const bool separator = c == '\'' || c == ',' || c == '-' || c == '.' || c == '_' || c == 0x2019;
    if (separator || u_isUWhiteSpace(c)) {
      flush();
    } else {
      word.append(c);
    }
  }
  flush();
  std::size_t first = 0;
  while (words.size() - first >= 2 &&
         std::find(kLeadingWords.begin(), kLeadingWords.end(), words[first]) != kLeadingWords.end())
    ++first;
  std::string out;
  for (std::size_t i = first; i < words.size(); ++i) {
    if (i > first) out.push_back(' ');
    out += words[i];
  }
  return out;
}

std::optional<RoleNorm> normalize_role(std::string_view label) {
  const std::string folded = normalize_label(label);
  if (folded.empty()) return std::nullopt;
  for (const auto& [role, aliases] : alias_table())
    if (std::find(aliases.begin(), aliases.end(), folded) != aliases.end()) return role;
  return RoleNorm::Other;
}

}  // namespace tivro::core::records

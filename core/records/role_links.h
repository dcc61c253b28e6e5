#pragma once
// Role links: how a person or organisation stands to another record, and the folding of free role
// labels (English, French, German) into a few normalised roles so links can be grouped and compared.

#include <optional>
#include <string>
#include <string_view>

#include "core/records/enum_text.h"

namespace tivro::core::records {

enum class RoleLinkKind { WorksAt, PartyTo, TakesPartIn };
enum class RoleNorm { Customer, Supplier, Partner, Team, DecisionMaker, Contact, Other };

TIVRO_ENUM_TEXTS(RoleLinkKind, "works_at", "party_to", "takes_part_in");
TIVRO_ENUM_TEXTS(RoleNorm, "customer", "supplier", "partner", "team", "decision_maker", "contact", "other");

// Accents dropped, lower case, "ß" as "ss", punctuation as spaces, leading articles and possessives
// dropped while two or more words remain, words joined by single spaces.
std::string normalize_label(std::string_view label);
// None for a label that folds to nothing; Other for one that names no known role.
std::optional<RoleNorm> normalize_role(std::string_view label);

}  // namespace tivro::core::records

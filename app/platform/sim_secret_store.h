#pragma once
// In-process keychain for tests and the simulated platform: a legacy and a data-protection keychain
// held in memory, items that need the user's approval, a prompt that approves or refuses, and
// scripted failures of single requests. Thread-safe.

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/platform/secret_store.h"

namespace tivro::platform {

class SimSecretStore final : public SecretStore {
 public:
  enum class Keychain { Legacy, DataProtection };
  enum class Op { Copy, Add, Update, Remove };

  [[nodiscard]] CopyResult copy_matching(const SecretItemQuery& query) override;
  [[nodiscard]] OSStatus add(const SecretItemQuery& query, const std::string& bytes) override;
  [[nodiscard]] OSStatus update(const SecretItemQuery& query, const std::string& bytes) override;
  [[nodiscard]] OSStatus remove(const SecretItemQuery& query) override;
  [[nodiscard]] OSStatus user_interaction_allowed(bool& allowed) override;
  [[nodiscard]] OSStatus set_user_interaction_allowed(bool allowed) override;

  // --- test control ---
  // Without it every data-protection request fails with kSecMissingEntitlement.
  void set_data_protection_available(bool available);
  // Puts an item straight into a keychain. A legacy item that needs approval answers
  // kSecInteractionNotAllowed to silent requests and to any request while interaction is off.
  void put(Keychain keychain, const std::string& service, const std::string& account, std::string bytes,
           bool needs_approval = false);
  std::optional<std::string> peek(Keychain keychain, const std::string& service,
                                  const std::string& account) const;
  // Whether a prompt (a non-silent legacy request on an item that needs approval, with interaction
  // allowed) is approved by the simulated user; a refusal answers kSecAuthFailed.
  void set_prompt_answer(bool approve);
  int prompts_shown() const;
  // The next `times` requests of `op` on `keychain` answer `status` without touching the items.
  void fail_next(Keychain keychain, Op op, OSStatus status, int times = 1);
  // The next copy on `keychain` succeeds with a null result or a non-data result.
  void script_copy_kind(Keychain keychain, CopyResultKind kind);
  void set_interaction_query_fails(bool fails);

 private:
  struct Item {
    std::string bytes;
    bool needs_approval = false;
  };
  using Key = std::pair<std::string, std::string>;
  struct Failure {
    Keychain keychain;
    Op op;
    OSStatus status;
  };

  static Keychain which(const SecretItemQuery& q) {
    return q.data_protection ? Keychain::DataProtection : Keychain::Legacy;
  }
  std::map<Key, Item>& items(Keychain k) { return k == Keychain::Legacy ? legacy_ : dp_; }
  // Answers a scripted or structural failure for the request, or success to go on. Lock held.
  [[nodiscard]] OSStatus precheck(const SecretItemQuery& q, Op op);
  // Lock held: the access check of an existing legacy item.
  [[nodiscard]] OSStatus access(const SecretItemQuery& q, Item& item);

  mutable std::mutex mutex_;
  std::map<Key, Item> legacy_;
  std::map<Key, Item> dp_;
  bool dp_available_ = true;
  bool interaction_allowed_ = true;
  bool interaction_query_fails_ = false;
  bool prompt_approves_ = true;
  int prompts_ = 0;
  std::deque<Failure> failures_;
  std::map<Keychain, CopyResultKind> copy_kinds_;
};

}  // namespace tivro::platform

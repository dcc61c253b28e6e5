#include "app/platform/sim_secret_store.h"

#include <algorithm>

namespace tivro::platform {

OSStatus SimSecretStore::precheck(const SecretItemQuery& q, Op op) {
  const Keychain k = which(q);
  auto it = std::find_if(failures_.begin(), failures_.end(),
                         [&](const Failure& f) { return f.keychain == k && f.op == op; });
  if (it != failures_.end()) {
    OSStatus s = it->status;
    failures_.erase(it);
    return s;
  }
  if (k == Keychain::DataProtection && !dp_available_) return kSecMissingEntitlement;
  if (q.service.empty()) return kSecParam;
  return kSecSuccess;
}

OSStatus SimSecretStore::access(const SecretItemQuery& q, Item& item) {
  if (which(q) == Keychain::DataProtection || !item.needs_approval) return kSecSuccess;
  if (q.skip_auth_ui || !interaction_allowed_) return kSecInteractionNotAllowed;
  ++prompts_;
  if (!prompt_approves_) return kSecAuthFailed;
  item.needs_approval = false;  // approved once, the application is on the item's access list
  return kSecSuccess;
}

CopyResult SimSecretStore::copy_matching(const SecretItemQuery& q) {
  std::lock_guard lock(mutex_);
  if (OSStatus s = precheck(q, Op::Copy); s != kSecSuccess) return {s, CopyResultKind::Data, {}};
  if (auto kind = copy_kinds_.find(which(q)); kind != copy_kinds_.end()) {
    CopyResultKind k = kind->second;
    copy_kinds_.erase(kind);
    return {kSecSuccess, k, {}};
  }
  auto& map = items(which(q));
  auto it = map.find({q.service, q.account});
  if (it == map.end()) return {kSecItemNotFound, CopyResultKind::Data, {}};
  if (OSStatus s = access(q, it->second); s != kSecSuccess) return {s, CopyResultKind::Data, {}};
  return {kSecSuccess, CopyResultKind::Data, it->second.bytes};
}

OSStatus SimSecretStore::add(const SecretItemQuery& q, const std::string& bytes) {
  std::lock_guard lock(mutex_);
  if (OSStatus s = precheck(q, Op::Add); s != kSecSuccess) return s;
  auto& map = items(which(q));
  if (map.contains({q.service, q.account})) return kSecDuplicateItem;
  map[{q.service, q.account}] = Item{bytes, false};
  return kSecSuccess;
}

OSStatus SimSecretStore::update(const SecretItemQuery& q, const std::string& bytes) {
  std::lock_guard lock(mutex_);
  if (OSStatus s = precheck(q, Op::Update); s != kSecSuccess) return s;
  auto& map = items(which(q));
  auto it = map.find({q.service, q.account});
  if (it == map.end()) return kSecItemNotFound;
  if (OSStatus s = access(q, it->second); s != kSecSuccess) return s;
  it->second.bytes = bytes;
  return kSecSuccess;
}

OSStatus SimSecretStore::remove(const SecretItemQuery& q) {
  std::lock_guard lock(mutex_);
  if (OSStatus s = precheck(q, Op::Remove); s != kSecSuccess) return s;
  auto& map = items(which(q));
  auto it = map.find({q.service, q.account});
  if (it == map.end()) return kSecItemNotFound;
  if (OSStatus s = access(q, it->second); s != kSecSuccess) return s;
  map.erase(it);
  return kSecSuccess;
}

OSStatus SimSecretStore::user_interaction_allowed(bool& allowed) {
  std::lock_guard lock(mutex_);
  if (interaction_query_fails_) return kSecParam;
  allowed = interaction_allowed_;
  return kSecSuccess;
}

OSStatus SimSecretStore::set_user_interaction_allowed(bool allowed) {
  std::lock_guard lock(mutex_);
  interaction_allowed_ = allowed;
  return kSecSuccess;
}

void SimSecretStore::set_data_protection_available(bool available) {
  std::lock_guard lock(mutex_);
  dp_available_ = available;
}

void SimSecretStore::put(Keychain keychain, const std::string& service, const std::string& account,
                         std::string bytes, bool needs_approval) {
  std::lock_guard lock(mutex_);
  items(keychain)[{service, account}] = Item{std::move(bytes), needs_approval};
}

std::optional<std::string> SimSecretStore::peek(Keychain keychain, const std::string& service,
                                                const std::string& account) const {
  std::lock_guard lock(mutex_);
  const auto& map = keychain == Keychain::Legacy ? legacy_ : dp_;
  auto it = map.find({service, account});
  if (it == map.end()) return std::nullopt;
  return it->second.bytes;
}

void SimSecretStore::set_prompt_answer(bool approve) {
  std::lock_guard lock(mutex_);
  prompt_approves_ = approve;
}

int SimSecretStore::prompts_shown() const {
  std::lock_guard lock(mutex_);
  return prompts_;
}

void SimSecretStore::fail_next(Keychain keychain, Op op, OSStatus status, int times) {
  std::lock_guard lock(mutex_);
  for (int i = 0; i < times; ++i) failures_.push_back({keychain, op, status});
}

void SimSecretStore::script_copy_kind(Keychain keychain, CopyResultKind kind) {
  std::lock_guard lock(mutex_);
  copy_kinds_[keychain] = kind;
}

void SimSecretStore::set_interaction_query_fails(bool fails) {
  std::lock_guard lock(mutex_);
  interaction_query_fails_ = fails;
}

}  // namespace tivro::platform

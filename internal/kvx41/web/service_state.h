#pragma once
// The mutable state of one running service: one member per concern, owned by
// the Server and reached by the handlers through it (s.state). Each concern's
// types and operations live in that concern's folder, which builds its member
// on first use, so this layer names the types without depending on them. A
// fresh Server starts with empty tables.

#include <memory>
#include <mutex>
#include <utility>

namespace kvx::web {

template <typename T>
class PendingTable;        // pending_table.h
class SessionTable;        // generation/: base mnemonics by session key
class PendingAuth;         // auth/: a started authentication
struct RegistrationState;  // registration/: setup codes, registered servers,
                           // bootstrap tokens, identity registry
class TemplateSet;         // pages/: the page templates, loaded once

// One concern's part of the state, built by the first Get (from its
// arguments) unless the Server was given one. Thread-safe.
template <typename T>
class ConcernState {
 public:
  template <typename... Args>
  T& Get(Args&&... args) {
    return *Shared(std::forward<Args>(args)...);
  }
  // The same, as shared ownership, for timers that may fire after the
  // Server is gone: they hold a weak_ptr and find nothing.
  template <typename... Args>
  const std::shared_ptr<T>& Shared(Args&&... args) {
    std::call_once(once_, [&] {
      if (value_ == nullptr) value_ = std::make_shared<T>(std::forward<Args>(args)...);
    });
    return value_;
  }
  // Puts a ready-made value in place; only before the first Get.
  void Preset(std::shared_ptr<T> value) { value_ = std::move(value); }

 private:
  std::once_flag once_;
  std::shared_ptr<T> value_;
};

struct ServiceState {
  ConcernState<SessionTable> sessions;
  ConcernState<PendingTable<PendingAuth>> auths;  // by code
  ConcernState<RegistrationState> registration;
  ConcernState<TemplateSet> templates;
};

}  // namespace kvx::web

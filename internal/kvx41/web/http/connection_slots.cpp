// Bookkeeping of the HTTP layer's connections, apart from the sockets: the
// per-client counts and the queue of connections that may be closed to make
// room.

#include "internal/kvx41/web/http/listener.h"

namespace kvx::web {

bool ConnectionSlots::Admit(const std::string& client) {
  std::lock_guard<std::mutex> lock(mu_);
  int& open = clients_[client];
  // The lookup above creates a zero count for a new client. With a limit of 0 that entry is
  // removed again, so a refused client leaves nothing behind.
  if (open >= per_client_) {
    if (open == 0) clients_.erase(client);
    return false;
  }
  ++open;
  return true;
}

void ConnectionSlots::Release(const std::string& client) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = clients_.find(client);
  // Dropping the entry at zero keeps the map to clients with open connections. An unknown client
  // is ignored.
  if (it != clients_.end() && --it->second <= 0) clients_.erase(it);
}

uint64_t ConnectionSlots::Idle(std::function<void()> close) {
  std::function<void()> wake;
  uint64_t ticket = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ticket = next_ticket_++;
    idle_.emplace(ticket, std::move(close));
    // Taking the callback out makes it fire once per WakeOnIdle. It runs after the lock is
    // released, so it may call back into this class.
    wake = std::exchange(wake_, nullptr);
  }
  if (wake) wake();
  return ticket;
}

void ConnectionSlots::Busy(uint64_t ticket) {
  std::lock_guard<std::mutex> lock(mu_);
  // Harmless when CloseOldestIdle has already taken the ticket, as erasing an absent key does
  // nothing.
  idle_.erase(ticket);
}

bool ConnectionSlots::AnyIdle() const {
  std::lock_guard<std::mutex> lock(mu_);
  return !idle_.empty();
}

bool ConnectionSlots::CloseOldestIdle() {
  std::function<void()> close;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (idle_.empty()) return false;
    // Tickets only grow, so the first entry is the oldest as long as idle_ is ordered by ticket.
    close = std::move(idle_.begin()->second);
    idle_.erase(idle_.begin());
  }
  close();
  return true;
}

void ConnectionSlots::WakeOnIdle(std::function<void()> wake) {
  std::lock_guard<std::mutex> lock(mu_);
  // Replaces any earlier callback and does not look at connections already idle; only the next
  // Idle call fires it.
  wake_ = std::move(wake);
}

}  // namespace kvx::web

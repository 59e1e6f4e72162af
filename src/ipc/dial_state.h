#pragma once

#include <atomic>

namespace qv::ipc {

// Where a client's dialing stands: disconnected, connecting (one dial at a time), connected, or
// stopped. A dial begins only from disconnected, so the client never holds two connections; a stop
// wins over everything and stays. Thread-safe: one atomic, moved by compare-and-swap.
class DialState {
 public:
  enum class State { kDisconnected, kConnecting, kConnected, kStopped };

  // disconnected -> connecting. False when connected, dialing already or stopped.
  bool BeginDial() { return move(State::kDisconnected, State::kConnecting); }
  // connecting -> disconnected: the dial ended without a connection (a stop stays).
  void DialFailed() { move(State::kConnecting, State::kDisconnected); }
  // connecting -> connected. False when the client was stopped during the dial.
  bool DialSucceeded() { return move(State::kConnecting, State::kConnected); }
  // connected -> disconnected. True when this call ended the connection: a re-dial is due.
  bool ConnectionLost() { return move(State::kConnected, State::kDisconnected); }
  // Any state -> stopped.
  void Stop() { state_ = State::kStopped; }

  State Get() const { return state_.load(); }

 private:
  bool move(State from, State to) { return state_.compare_exchange_strong(from, to); }

  std::atomic<State> state_ = State::kDisconnected;
};

}  // namespace qv::ipc

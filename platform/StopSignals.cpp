/*
 * The handler only stores the signal number in a lock-free atomic, and StopSignal reads it only
 * while scopes counts a living scope. Each scope saves every signal's earlier action. End puts
 * those actions back before it takes the noted signal, so a signal that arrives in between is
 * either still noted or takes its usual effect. StopSignalsBlocked blocks the same three signals
 * on the calling thread and restores the earlier mask when it is destroyed.
 */
#include "platform/StopSignals.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace platform {

namespace {

constexpr int kStopSignals[3] = {SIGTERM, SIGINT, SIGHUP};

std::atomic<int> caught{0};
int scopes = 0;  // living scopes; only changed on the thread that runs them
static_assert(std::atomic<int>::is_always_lock_free, "the handler may only touch lock-free data");

extern "C" void NoteStopSignal(int sig) {
  caught.store(sig, std::memory_order_relaxed);
}

}  // namespace

StopSignalScope::StopSignalScope() {
  caught.store(0);
  ++scopes;
  struct sigaction action {};
  action.sa_handler = NoteStopSignal;
  action.sa_flags = SA_RESTART;
  // Every signal is blocked while the handler runs, so another signal cannot interrupt the store.
  sigfillset(&action.sa_mask);
  for (int i = 0; i < 3; ++i) {
    sigaction(kStopSignals[i], nullptr, &old_[i]);
    if (old_[i].sa_handler != SIG_IGN) sigaction(kStopSignals[i], &action, nullptr);
  }
}

int StopSignalScope::End() {
  if (ended_) return 0;
  ended_ = true;
  for (int i = 0; i < 3; ++i)
    sigaction(kStopSignals[i], &old_[i], nullptr);
  const int sig = caught.exchange(0);
  --scopes;
  return sig;
}

int StopSignal() {
  return scopes > 0 ? caught.load(std::memory_order_relaxed) : 0;
}

std::string SignalName(int sig) {
  switch (sig) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal " + std::to_string(sig);
  }
}

void RaiseSignal(int sig) {
  ::kill(::getpid(), sig);
}

StopSignalsBlocked::StopSignalsBlocked() {
  sigset_t stop;
  sigemptyset(&stop);
  for (int sig : kStopSignals)
    sigaddset(&stop, sig);
  pthread_sigmask(SIG_BLOCK, &stop, &old_);
}

StopSignalsBlocked::~StopSignalsBlocked() {
  pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

}  // namespace platform

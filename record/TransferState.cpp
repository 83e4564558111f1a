/*
 * Owns the run's one record on the heap and guards the changes of its outcome.
 */
#include "record/TransferState.h"

#include <memory>

namespace vorbex {
namespace {
std::unique_ptr<TransferState> g_state = std::make_unique<TransferState>();
}  // namespace

TransferState& State() { return *g_state; }

// Destroys the old record, so references obtained from State() before this call dangle.
void ResetTransferState() { g_state = std::make_unique<TransferState>(); }

void FailTransfer() {
  TransferOutcome& outcome = g_state->outcome;
  if (outcome != TransferOutcome::Kept) outcome = TransferOutcome::Failed;
}

void DeliverTransfer() {
  TransferOutcome& outcome = g_state->outcome;
  if (outcome == TransferOutcome::Running) outcome = TransferOutcome::Delivered;
}

}  // namespace vorbex

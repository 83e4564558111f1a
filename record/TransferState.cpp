#include "record/TransferState.h"

#include <memory>

namespace vorbex {
namespace {
std::unique_ptr<TransferState> g_state = std::make_unique<TransferState>();
}  // namespace

TransferState& State() { return *g_state; }

void ResetTransferState() { g_state = std::make_unique<TransferState>(); }

}  // namespace vorbex

// Throughput figures from the BIOS tick count, and the time estimate.
#pragma once

#include <cstdint>
#include <string>

#include "record/TransferState.h"

namespace vorbex::protocol {

TickStamp TakeTickStamp();
double ElapsedSeconds(TickStamp start, TickStamp reading);
void StartTransferClock();
void StartBlockClock();
void AccountBlock(std::uint16_t length);
std::string FormatEstimate(std::uint32_t cps);
void ShowEstimate();

}  // namespace vorbex::protocol

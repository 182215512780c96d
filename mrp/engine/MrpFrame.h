// MRP frames of one domain: the port MAC addresses, the sends of Test, TopologyChange
// and link-change frames through the port interface, and the analyser of received frames.
// Sends and analysis run with the engine mutex held; MRP_Frame_T_portMac reads only facts.
#pragma once

#include "MrpPdu.h"
#include "MrpTypes.h"

#include <cstdint>

// Base MAC plus portMapping[index] in the low three bytes. Result: 0, or -1 for an index
// above the highest port index.
int MRP_Frame_T_portMac(const MrpDeviceFacts& facts, int index, uint8_t mac[6]);

void MRP_Frame_T_sendTest(MrpInstance& instance);
void MRP_Frame_T_sendTopologyChange(MrpInstance& instance, uint16_t interval);
void MRP_Frame_T_sendLinkChange(MrpInstance& instance, uint16_t port, uint8_t up, uint16_t portRole, uint16_t interval);

struct MrpFrameDescriptor {
    const uint8_t* data;
    uint16_t length;
    uint16_t port;
};

void MRP_FrameAnalyser_T_init(MrpStack& stack);
// Result: 1 accepted into pdu, 0 discarded with its trace.
int MRP_FrameAnalyser_T_analyse(MrpStack& stack, const MrpFrameDescriptor& frame, MrpParsedPdu& pdu);

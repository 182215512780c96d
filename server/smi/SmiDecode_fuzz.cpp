// Fuzz entry for every SMI decoder: the first byte picks the decoder, the rest is the body.
#include "Smi8021xMsg.h"
#include "SmiCodec.h"
#include "SmiIfMsg.h"
#include "SmiMrpMsg.h"
#include "SmiIgmpMsg.h"
#include "SmiMstpMsg.h"
#include "SmiQosMsg.h"
#include "SmiVlanMsg.h"

#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t which = data[0] % 12;
    // Exact-size copy so reads past the body are caught.
    std::unique_ptr<uint8_t[]> body(new uint8_t[size - 1]);
    if (size > 1)
        std::memcpy(body.get(), data + 1, size - 1);
    const uint8_t* cursor = body.get();
    size_t remaining = size - 1;
    switch (which) {
    case 0: { SmiMsgHeader h; smi_decode_header(cursor, remaining, h); break; }
    case 1: { SmiStatusRecord r; smi_decode_status_msg(cursor, remaining, r); break; }
    case 2: { SmiServiceRecord r; smi_decode_service_msg(cursor, remaining, r); break; }
    case 3: { SmiAlarmRecord r; smi_decode_alarm_msg(cursor, remaining, r); break; }
    case 4: { SmiIfRecord r; smi_decode_if_msg(cursor, remaining, r); break; }
    case 5: { SmiFlowCtrlRecord r; smi_decode_flowctrl_msg(cursor, remaining, r); break; }
    case 6: { SmiMstpRecord r; smi_decode_mstp_msg(cursor, remaining, r); break; }
    case 7: {
        // The lists a decoded record owns are freed, so the leak check sees every path.
        Smi8021xRecord r;
        if (smi_decode_8021x_msg(cursor, remaining, r) >= 0)
            smi_8021x_free_record(r);
        break;
    }
    case 8: { SmiMrpRecord r; smi_decode_mrp_msg(cursor, remaining, r); break; }
    case 9: { SmiQosRecord r; smi_decode_qos_msg(cursor, remaining, r); break; }
    case 10: {
        SmiVlanRecord r;
        if (smi_decode_vlan_msg(cursor, remaining, r) >= 0)
            smi_vlan_free_record(r);
        break;
    }
    default: {
        SmiIgmpRecord r;
        if (smi_decode_igmp_msg(cursor, remaining, r) >= 0)
            smi_igmp_free_record(r);
        break;
    }
    }
    return 0;
}

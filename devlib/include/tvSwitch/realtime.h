// The real-time setting every program reads: whether to ask for the SCHED_FIFO priorities the
// programs are meant to have. TV_REALTIME "0" or "off" turns it off (machines that refuse the
// policy, unit tests); unset or anything else leaves it on. Any thread.
#pragma once

namespace tvswitch {

bool realtimeEnabled();

} // namespace tvswitch

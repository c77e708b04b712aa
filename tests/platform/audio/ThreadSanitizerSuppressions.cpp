// Built into the test program under ThreadSanitizer only.
//
// libpulse hands memory and lazily made mutexes from thread to thread through its own atomics
// (its lock-free free lists), inside the uninstrumented library: ThreadSanitizer cannot see
// those hand-overs, so reusing such a block on another connection's thread looks like a race.
// Only stacks through these libpulse functions, which never call back into Lirra, are silenced.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:pa_mutex_lock\n"
           "race:pa_iochannel_read_with_ancil_data\n"
           "race:pa_packet_new_data\n";
}

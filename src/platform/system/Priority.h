#pragma once

namespace platform {

// The scheduling that desktop audio gives its threads, so that a busy desktop does not make a beat late.
//
// Each call first asks the kernel directly, which works where the user's limits allow it (root, or
// the rtprio and nice limits that audio groups get), then asks RealtimeKit over the system bus, which is
// how sound servers and audio libraries get it for ordinary users. Both refuse quietly where neither is
// to be had; the thread then keeps the priority it had.

// Gives the calling thread round-robin real-time priority `priority` (1 to 99; RealtimeKit grants
// up to 20 as a rule). For threads that wake for each block of audio and then sleep again: RealtimeKit
// ends a process whose real-time thread runs without sleeping for longer than it allows. The priority
// is not passed on to child processes. Returns whether it was granted.
bool MakeCurrentThreadRealtime(int priority) noexcept;

// Gives the calling thread the nice level `nice` (-20 to 19; RealtimeKit grants down to -15 as a
// rule). Returns whether it was granted.
bool MakeCurrentThreadHighPriority(int nice) noexcept;

}  // namespace platform

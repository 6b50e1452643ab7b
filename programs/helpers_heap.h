// The C library's heap set up for a short-lived program whose encoder runs
// helper threads. A program-wide setting: the library leaves its callers'
// heaps alone, so the program that asks for helpers makes it.
#pragma once

namespace kerv {

// Freed memory is kept for later use rather than handed back to the system,
// memory is taken from the system in large steps, and every thread is served
// from the same heap. Each hand-back, and each step a thread's own heap grew
// by, changed the process's mappings, which stalls every thread's page
// faults and makes every core that ran one of its threads flush its TLB: 1
// to 2.7 ms of a 3 to 5 ms Kervcomp run with helpers, and nothing on one
// thread. Does nothing where the C library has no such settings. Call it
// before the allocations the encoder makes.
void set_up_heap_for_helpers();

}  // namespace kerv

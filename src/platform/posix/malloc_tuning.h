// How the C library's allocator is set up for this program.
#pragma once

namespace amb {

// Lets every thread allocate from one arena. Threads that read agents' output allocate in
// bursts (a streamed reply, a log replayed); with an arena of their own each, the memory they
// freed stayed with their arena and the UI process grew by some 30 MiB over the first minutes
// of use (bench/endurance.sh), where with one arena it stayed flat. The program's threads do
// little allocating at the same time, so the shared arena's lock costs nothing measurable.
// Call first thing in main, before any thread starts.
void use_one_malloc_arena();

}  // namespace amb

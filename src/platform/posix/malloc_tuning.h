// How the C library's allocator is set up for this program.
#pragma once

namespace amb {

// Sets up the allocator for a program that runs all day. Call first thing in main, before any
// thread starts.
//
// One arena for every thread. Threads that read agents' output allocate in bursts (a streamed
// reply, a log replayed); with an arena of their own each, the memory they freed stayed with
// their arena and the UI process grew by some 30 MiB over the first minutes of use
// (bench/endurance.sh), where with one arena it stayed flat. The program's threads do little
// allocating at the same time, so the shared arena's lock costs nothing measurable.
//
// Fixed thresholds for mapping large blocks on their own and for giving the heap's free top
// back. Left to themselves they follow the largest block freed: once the first capture had freed
// its photograph (8 MiB for a 1920 x 1080 monitor), every smaller block came from the heap: the
// overlay's picture and its copies on the way to the page, the regions. The heap grew from 8 to
// 25 MiB for each capture and gave it back only when nothing had been allocated above it
// meanwhile (in an hour of use, bench/endurance.sh, the UI process once kept 17 MiB after a
// capture). With fixed thresholds these buffers are mapped on their own and unmapped when freed:
// the heap stays at 8 MiB through a capture, and keeps at most kTrimThreshold free at its top.
void tune_malloc();

inline constexpr int kMmapThreshold = 256 * 1024;
inline constexpr int kTrimThreshold = 1024 * 1024;

}  // namespace amb

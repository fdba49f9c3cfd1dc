#pragma once

// The heap a benchmark's process holds: the binary that links HeapCount.cpp replaces malloc,
// over glibc's own, to follow every block (the decoders', zlib's, operator new's), each counted
// as the chunk malloc takes for it. Not for threads that allocate at once.

namespace orv::bench {

// Bytes of the blocks held now.
long long HeapHeld();
// Starts following the most held at once from now on; returns what is held now.
long long StartHeapPeak();
// The most held at once since StartHeapPeak.
long long HeapPeak();

} // namespace orv::bench

#pragma once

namespace tetherkit {

/// Keeps blocks the size of a picture frame in the process heap.
///
/// Every screen, camera or video picture passes through several buffers of about a megabyte (the
/// JSON text, the sealed frame, the frame read back, the opened text, the decoded picture), many
/// times a second. glibc serves blocks of that size straight from the system and returns them on
/// free, so each picture pays again for fresh pages that the kernel must fault in and zero: on a
/// stream that costs more than the cipher and the codec together. With blocks up to 4 MiB served
/// from the heap, and freed heap memory kept up to 32 MiB, the pages are reused instead.
///
/// Process-wide; call once at start-up, before the threads that stream start.
void keepFrameBuffersInHeap();

}  // namespace tetherkit

/*
 * Raises two glibc malloc limits process-wide; setting either also stops glibc from adjusting both
 * by itself.
 */
#include "TetherKit/Support/FrameMemory.hpp"

#include <malloc.h>

namespace tetherkit {

void keepFrameBuffersInHeap() {
    constexpr int mmapThreshold = 4 * 1024 * 1024;
    constexpr int trimThreshold = 32 * 1024 * 1024;
    mallopt(M_MMAP_THRESHOLD, mmapThreshold);
    mallopt(M_TRIM_THRESHOLD, trimThreshold);
}

}  // namespace tetherkit

/*
 * apply() changes two malloc thresholds where __GLIBC__ is defined and otherwise has an empty
 * body.
 */
#include "app/AllocatorTuning.h"

#if defined (__GLIBC__)
 #include <malloc.h>
#endif

void AllocatorTuning::apply()
{
   #if defined (__GLIBC__)
    mallopt (M_MMAP_THRESHOLD, 32 << 20);
    mallopt (M_TRIM_THRESHOLD, 64 << 20);
   #endif
}

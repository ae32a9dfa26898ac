#pragma once

//==============================================================================
/** Keeps glibc from handing the editor's short-lived path buffers back to the
    kernel on every frame, which made a fresh process paint four times slower. */
struct AllocatorTuning
{
    static void apply();
};

#pragma once

#include "sheet/model/SheetModelBuilder.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace kestrilon::sheet
{

struct SheetModel;

/** The engine's two float copies of the modal basis (the scrape tool's eigenvectors): the audio
    thread reads the front one; the model worker packs a new basis into the back one and the audio
    thread swaps them once the installed model was built on it.

    The state word says who owns the back buffer: 0 idle, 1 the worker writes it, 2 it holds a
    newer basis, 3 the audio thread is checking it. The front index is written only by the audio
    thread, in state 3 (or by a synchronous receive while no render runs), with release order, and
    the worker reads it with acquire order after taking state 1: so the buffer it fills is never the
    one the audio thread reads. */
class AudioBasisBuffers
{
public:
    AudioBasisBuffers();

    /** Packs a basis for the audio thread. synchronous: straight into the front buffer (only while
        no render runs, as in a prepare or the export's set-up). Else into the back buffer, waiting
        only while the audio thread checks it; a packing already under way makes this a no-op.
        Model worker thread. */
    void receive (const SheetModalBasis& basis, int version, bool synchronous);

    /** Makes a newer back buffer the front when it was built for model; else it waits for a later
        model. Audio thread. */
    void swapFor (const SheetModel* model);

    /** The buffer the audio thread reads. Audio thread. */
    const PackedBasis& front() const { return *buffers[frontIndex.load (std::memory_order_relaxed)]; }
    const PackedBasis* frontPointer() const { return buffers[frontIndex.load (std::memory_order_relaxed)].get(); }

private:
    std::unique_ptr<PackedBasis> buffers[2];
    std::atomic<int32_t> frontIndex { 0 };
    std::atomic<int32_t> state { 0 };
};

} // namespace kestrilon::sheet

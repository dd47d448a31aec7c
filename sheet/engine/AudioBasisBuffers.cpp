#include "sheet/engine/AudioBasisBuffers.h"

#include "sheet/scrape/ScrapeCoupling.h"

#include <thread>

namespace kestrilon::sheet
{

AudioBasisBuffers::AudioBasisBuffers()
{
    for (auto& b : buffers)
    {
        b = std::make_unique<PackedBasis>();
        b->basisVersion = 0;
        b->valid = 0;
        b->lengthX = 0.6;
        b->lengthY = 1.2;
        b->mounting = 0;
        b->basisNx = b->basisNy = b->modeCount = 0;
    }
}

void AudioBasisBuffers::receive (const SheetModalBasis& basis, int version, bool synchronous)
{
    if (synchronous)
    {
        packBasisForAudio (basis, version, *buffers[frontIndex.load (std::memory_order_acquire)]);
        state.store (0);
        return;
    }
    for (;;)
    {
        int s = state.load (std::memory_order_acquire);
        if (s == 3)
        {
            std::this_thread::yield();
            continue;
        }
        if (s == 1)
            return;
        if (state.compare_exchange_weak (s, 1, std::memory_order_acq_rel))
            break;
    }
    // The audio thread reads only the front buffer and flips only in state 2 or 3, so the back
    // buffer is the worker's while the state is 1. The acquire pairs with the release of the last
    // flip, which came before the state went back to 0.
    const int back = 1 - frontIndex.load (std::memory_order_acquire);
    packBasisForAudio (basis, version, *buffers[back]);
    state.store (2, std::memory_order_release);
}

void AudioBasisBuffers::swapFor (const SheetModel* model)
{
    int expected = 2;
    if (! state.compare_exchange_strong (expected, 3, std::memory_order_acq_rel))
        return;
    const int front = frontIndex.load (std::memory_order_relaxed);
    if (model != nullptr && basisMatchesModel (*model, buffers[1 - front].get()))
    {
        frontIndex.store (1 - front, std::memory_order_release);
        state.store (0, std::memory_order_release);
    }
    else
        state.store (2, std::memory_order_release);
}

} // namespace kestrilon::sheet

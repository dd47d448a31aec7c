#pragma once

#include "sheet/model/SheetBasis.h"

#include <atomic>

namespace kestrilon::sheet
{

/** What the model worker thread hands to the sheet engine: its background work (strike tables,
    key slots) between model builds, and each new modal basis. The engine implements it. */
class SheetWorkerService
{
public:
    virtual ~SheetWorkerService() = default;

    /** Builds one pending strike table or key-slot record; true when work was done. Polls cancel
        at its checkpoints and returns early when it is set. Model worker thread. */
    virtual bool doPendingWork (const std::atomic<bool>* cancel) = 0;

    /** Takes a new modal basis into the engine's audio basis buffers. Model worker thread, or the
        preparing thread with synchronous = true. */
    virtual void basisReady (const SheetModalBasis& basis, int version, bool synchronous) = 0;
};

} // namespace kestrilon::sheet

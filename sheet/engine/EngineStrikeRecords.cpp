// The hand-offs of the strike tables and key slots between the audio thread, which asks for them,
// and the model worker, which builds them as background work.
#include "sheet/engine/SheetEngine.h"

#include "sheet/strike/KeySlotHardness.h"

namespace kestrilon::sheet
{

// The key joins beater, quantised hardness, material and sample rate. A change in one of them
// makes a stored key differ and so leads to a rebuild, while hardnesses that quantise alike share
// a record.
StrikeKey SheetEngine::makeStrikeKey (int beater, float hardness) const
{
    StrikeKey key;
    key.beater = beater;
    key.hardness = quantiseHardness (hardness);
    if (const SheetModel* m = banks[activeBank]->model)
    {
        key.youngsModulus = m->youngsModulus;
        key.poissonRatio = m->poissonRatio;
        key.density = m->density;
        key.thicknessMetres = m->thicknessMetres;
    }
    else
        key.youngsModulus = key.poissonRatio = key.density = key.thicknessMetres = 0.0f;
    key.sampleRate = sampleRate;
    return key;
}

namespace
{

/** The audio thread's side of one front/back hand-off: take a finished back record, then ask for
    the key when the front one does not hold it. */
template <typename Record>
void requestRecord (std::atomic<int32_t>& state, std::atomic<int32_t>& index, StrikeKey& requested,
                    std::unique_ptr<Record>* records, const StrikeKey& key)
{
    // State 0 means nothing is pending, 1 that the worker owes a record, 2 that the back record is
    // finished. The acquire pairs with the worker's release, so the record's data is visible
    // before the flip.
    int s = state.load (std::memory_order_acquire);
    if (s == 2)
    {
        index.store (1 - index.load (std::memory_order_relaxed), std::memory_order_release);
        state.store (0, std::memory_order_release);
        s = 0;
    }
    // While a request is open the worker may be reading the key and writing the back record, so
    // both stay untouched; a newer key waits for a later call.
    if (s == 1)
        return;
    const Record& front = *records[index.load (std::memory_order_relaxed)];
    if (! front.ready || front.key != key)
    {
        // The key is written before the release store, so a worker that sees 1 also sees the whole
        // key.
        requested = key;
        state.store (1, std::memory_order_release);
    }
}

} // namespace

void SheetEngine::requestStrikeTable (int beater, float hardness)
{
    if (! hasModel())
        return;
    requestRecord (tableState, tableIndex, requestedTableKey, tables, makeStrikeKey (beater, hardness));
}

void SheetEngine::updateKeySlots (float hardness)
{
    if (! hasModel())
        return;
    // Slots come in pairs per beater: slots 0 and 1 use beater 0, slots 2 and 3 beater 1.
    for (int i = 0; i < keySlotCount; ++i)
        requestRecord (keySlotState[i], keySlotIndex[i], requestedSlotKey[i], keySlots[i],
                       makeStrikeKey (i / 2, keySlotHardness (i, hardness)));
}

bool SheetEngine::keySlotsReady (float hardness) const
{
    if (! hasModel())
        return true;
    for (int i = 0; i < keySlotCount; ++i)
    {
        const KeySlotRecord& r = frontKeySlot (i);
        if (! r.ready || r.key != makeStrikeKey (i / 2, keySlotHardness (i, hardness)))
            return false;
    }
    return true;
}

// Builds straight into the front record, so neither the audio thread nor the worker may be using
// the table meanwhile.
void SheetEngine::buildStrikeTableNow (int beater, float hardness)
{
    tableState.store (0, std::memory_order_release);
    buildStrikeTable (makeStrikeKey (beater, hardness), *tables[tableIndex.load()], nullptr);
}

void SheetEngine::buildKeySlotsNow (float hardness)
{
    for (int i = 0; i < keySlotCount; ++i)
    {
        keySlotState[i].store (0, std::memory_order_release);
        buildKeySlotRecord (makeStrikeKey (i / 2, keySlotHardness (i, hardness)), *keySlots[i][keySlotIndex[i].load()],
                            nullptr);
    }
}

// Finishes at most one record per call, the strike table before the key slots. True means one was
// finished, so the caller can call again for the next.
bool SheetEngine::doPendingWork (const std::atomic<bool>* cancel)
{
    if (tableState.load (std::memory_order_acquire) == 1)
    {
        const int back = 1 - tableIndex.load (std::memory_order_acquire);
        if (buildStrikeTable (requestedTableKey, *tables[back], cancel))
        {
            tableState.store (2, std::memory_order_release);
            return true;
        }
        if (cancel != nullptr && cancel->load())
            return false;
    }
    return buildPendingKeySlot (cancel);
}

bool SheetEngine::buildPendingKeySlot (const std::atomic<bool>* cancel)
{
    for (int i = 0; i < keySlotCount; ++i)
    {
        if (keySlotState[i].load (std::memory_order_acquire) != 1)
            continue;
        const int back = 1 - keySlotIndex[i].load (std::memory_order_acquire);
        // A failed build leaves the state at 1, so the request stands for a later call.
        if (! buildKeySlotRecord (requestedSlotKey[i], *keySlots[i][back], cancel))
            return false;
        keySlotState[i].store (2, std::memory_order_release);
        return true;
    }
    return false;
}

} // namespace kestrilon::sheet

/*
 * Passes whole mode snapshots from a writer to a reader by way of a published index, a reading
 * claim and a publish count.
 */
#include "sheet/engine/ModeSnapshotRing.h"

namespace kestrilon::sheet
{

void initModeDisplay (SheetModeSnapshot& record)
{
    record = SheetModeSnapshot {};
    record.lastStrikeKind = -1;
}

ModeSnapshotRing::ModeSnapshotRing()
{
    for (auto& r : records)
        initModeDisplay (r);
}

void ModeSnapshotRing::publish (const SheetModeSnapshot& record)
{
    const int p = published.load();
    const int r = reading.load();
    int w = 0;
    // At most two of the three slots are ruled out, so w ends within 0 to 2: p = 0 and r = 1 give
    // 2.
    while (w == p || w == r)
        ++w;
    records[w] = record;
    published.exchange (w);
    publishCount.fetch_add (1);
}

bool ModeSnapshotRing::read (SheetModeSnapshot& out)
{
    bool copied = false;
    for (;;)
    {
        const uint64_t c = publishCount.load();
        if (c == seenCount)
            return copied;
        const int p = published.load();
        if (p < 0)
            return copied;
        reading.exchange (p);
        if (published.load() != p)
        {
            reading.exchange (-1);
            return copied;
        }
        out = records[p];
        reading.exchange (-1);
        // The count was taken before the copy, so a publish during it leaves the two unequal and
        // the loop looks again.
        seenCount = c;
        copied = true;
    }
}

} // namespace kestrilon::sheet

#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace kestrilon
{

/** Lock-free hand-off of a plain record from exactly one writer thread to exactly one reader
    thread through three slots. The reader only ever gets the newest record; records posted between
    two takes are not queued. Neither side waits, locks or allocates: the slots are allocated once,
    here, so post and take may run on the audio thread.

    Each post stamps its slot with a sequence number before the slot is published, and the reader
    remembers the number it took last, so a record is handed out at most once even when a take
    races a post. */
template <typename T>
class ThreeSlotMailbox
{
public:
    ThreeSlotMailbox() : slots (new T[3]) {}

    ThreeSlotMailbox (const ThreeSlotMailbox&) = delete;
    ThreeSlotMailbox& operator= (const ThreeSlotMailbox&) = delete;

    /** Copies the record into a free slot and publishes it. Writer thread only; never waits. */
    void post (const T& record)
    {
        postWith ([&record] (T& slot) { slot = record; });
    }

    /** Lets fill write a free slot in place (fill (T&)), then publishes it: for records that are
        handed over by exchanging what the slot holds rather than by copying. Writer thread only. */
    template <typename Fill>
    void postWith (Fill&& fill)
    {
        const int32_t published = publishedIndex.load();
        const int32_t reading = readerIndex.load();
        int32_t target = 0;
        while (target == published || target == reading)
            ++target;

        fill (slots[target]);
        slotSequence[target].store (++writerSequence);
        publishedIndex.exchange (target);
        publishCount.fetch_add (1);
    }

    /** Copies the newest record into destination when one arrived since the last take.
        False when there is nothing new, or when a post overtook the copy (try again later).
        Reader thread only; never waits. */
    bool take (T& destination)
    {
        return takeWith ([&destination] (T& slot) { destination = slot; });
    }

    /** The newest record, when one arrived since the last take, handed to use (use (T&)) while
        the reader holds its slot: use may copy it or exchange what the slot holds. False when
        there is nothing new, or when a post overtook the take. Reader thread only; never waits. */
    template <typename Use>
    bool takeWith (Use&& use)
    {
        if (publishCount.load() <= takenSequence)
            return false;
        const int32_t p = publishedIndex.load();
        if (p < 0)
            return false;
        readerIndex.exchange (p);
        if (publishedIndex.load() != p || slotSequence[p].load() <= takenSequence)
        {
            readerIndex.exchange (-1);
            return false;
        }
        const uint64_t sequence = slotSequence[p].load();
        use (slots[p]);
        readerIndex.exchange (-1);
        takenSequence = sequence;
        return true;
    }

    /** Lets set (set (T&)) fill every slot before either thread uses the mailbox. */
    template <typename Set>
    void initialiseSlots (Set&& set)
    {
        for (int i = 0; i < 3; ++i)
            set (slots[i]);
    }

    /** Marks every record posted so far as taken without copying it. Reader thread only. */
    void discardPending()
    {
        const uint64_t count = publishCount.load();
        if (count > takenSequence)
            takenSequence = count;
    }

    /** Number of posts so far. Any thread. */
    uint64_t posts() const { return publishCount.load(); }

private:
    std::unique_ptr<T[]> slots;
    std::atomic<int32_t> publishedIndex { -1 };
    std::atomic<int32_t> readerIndex { -1 };
    std::atomic<uint64_t> publishCount { 0 };
    std::atomic<uint64_t> slotSequence[3] { { 0 }, { 0 }, { 0 } };
    uint64_t writerSequence = 0; // writer only
    uint64_t takenSequence = 0;  // reader only: sequence number of the last record taken
};

} // namespace kestrilon

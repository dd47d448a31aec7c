#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace kestrilon
{

/** A background thread that runs one pass after another and sleeps a fixed time whenever a pass
    found nothing to do: the shape of every worker in both products (the sheet's model worker, the
    shake compile service, the plate-model worker). It owns the thread, the running and cancel
    flags and the stop convention: stop sets cancel, clears running, joins, then clears cancel;
    long work polls cancelFlag() at its checkpoints. Whatever a pass throws is caught and costs that
    pass only; the loop goes on.

    Control (start, stop, destruction) belongs to one controlling thread. */
class PollingWorker
{
public:
    /** One pass of the loop; true when it did work (the next pass follows at once), false when the
        loop should sleep before the next. Runs on the worker thread. */
    using Pass = std::function<bool()>;
    /** Makes the thread from the loop's body; tests put a failing launcher here. */
    using Launcher = std::function<std::thread (std::function<void()>)>;

    explicit PollingWorker (std::chrono::microseconds idleSleep);
    /** Stops and joins; from the worker thread itself the thread is let go instead. */
    ~PollingWorker();

    PollingWorker (const PollingWorker&) = delete;
    PollingWorker& operator= (const PollingWorker&) = delete;

    /** Launches the loop running pass, unless it runs. A loop that a stop from its own thread ended
        is joined first. When the thread cannot be created, running stays clear and the platform's
        std::system_error leaves start. Controlling thread. */
    void start (Pass pass);

    /** Cancels the pass in progress, ends the loop and joins the thread; harmless when stopped.
        From the worker thread itself it throws std::system_error (resource_deadlock_would_occur)
        and the loop ends after the current pass. Controlling thread. */
    void stop();

    bool isRunning() const noexcept { return running.load(); }
    /** True while called from inside the loop. */
    bool isWorkerThread() const noexcept { return loopThread.load() == std::this_thread::get_id(); }
    /** The flag long work polls: set from the start of a stop until its join returned. */
    const std::atomic<bool>* cancelFlag() const noexcept { return &cancel; }
    bool cancelled() const noexcept { return cancel.load(); }

    Launcher launcher;

private:
    void loop (const Pass& pass);

    std::chrono::microseconds idle;
    std::thread thread;
    std::atomic<bool> running { false };
    std::atomic<bool> cancel { false };
    std::atomic<std::thread::id> loopThread {};
    Pass currentPass;
};

} // namespace kestrilon

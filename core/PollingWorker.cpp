#include "core/PollingWorker.h"

#include <system_error>

namespace kestrilon
{

PollingWorker::PollingWorker (std::chrono::microseconds idleSleep)
    : launcher ([] (std::function<void()> body) { return std::thread (std::move (body)); }),
      idle (idleSleep)
{
}

PollingWorker::~PollingWorker()
{
    try
    {
        stop();
    }
    catch (...)
    {
        // Destroyed from its own thread: nothing sane is left but to let the thread go.
        if (thread.joinable())
            thread.detach();
    }
}

void PollingWorker::start (Pass pass)
{
    if (running.load())
        return;
    if (thread.joinable() && ! isWorkerThread())
        thread.join(); // a loop that a stop from its own thread ended
    currentPass = std::move (pass);
    running.store (true);
    try
    {
        thread = launcher ([this] { loop (currentPass); });
    }
    catch (...)
    {
        running.store (false);
        throw;
    }
}

void PollingWorker::stop()
{
    cancel.store (true);
    running.store (false);
    if (isWorkerThread())
    {
        // The loop ends on its own now; joining itself would deadlock.
        cancel.store (false);
        throw std::system_error (std::make_error_code (std::errc::resource_deadlock_would_occur));
    }
    if (thread.joinable())
    {
        thread.join();
        thread = std::thread();
    }
    cancel.store (false);
}

void PollingWorker::loop (const Pass& pass)
{
    loopThread.store (std::this_thread::get_id());
    while (running.load())
    {
        bool more = false;
        try
        {
            more = pass();
        }
        catch (...)
        {
            more = false; // the pass's own failure; the loop lives on
        }
        if (! more && running.load())
            std::this_thread::sleep_until (std::chrono::steady_clock::now() + idle);
    }
    loopThread.store (std::thread::id());
}

} // namespace kestrilon

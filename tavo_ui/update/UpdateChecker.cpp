/*
 * Fetches a small JSON document on a background thread and decides whether the version it names is
 * newer than the running one. start publishes the checking status and launches run, which checks
 * the address, downloads under a size limit, extracts the version text and compares it. Callers
 * poll getResult; status, version and automatic flag change together under resultLock. A second
 * lock, streamLock, guards the pointer through which the destructor cancels a blocked request. An
 * exit request leaves the status as it was.
 */
#include "tavo_ui/update/UpdateChecker.h"

#include "tavo_ui/state/NestingLimits.h"

#include <cstring>
#include <string>

#ifndef TAVO_UPDATE_HOST
 #error "TAVO_UPDATE_HOST (the update server's host name) comes from the build"
#endif

namespace kestrilon
{
namespace
{

bool isAsciiDigit (juce::juce_wchar c) noexcept
{
    return c >= '0' && c <= '9';
}

} // namespace

// Reads one run of digits per pass and moves past a dot only when another digit follows, so
// "1.2.x" gives {1, 2} and ".x".
VersionNumbers parseVersionNumbers (const juce::String& text)
{
    VersionNumbers result;
    const int length = text.length();
    int i = 0;

    while (i < length)
    {
        int end = i;
        while (end < length && isAsciiDigit (text[end]))
            ++end;

        if (end == i)
        {
            result.rest = text.substring (i);
            return result;
        }

        // Nine digits, at most 999999999, fit an int; a longer run discards even the numbers
        // already read, and compareVersions then returns false.
        if (end - i > 9)
            return {};

        result.numbers.push_back (text.substring (i, end).getIntValue());

        if (end == length)
            return result;

        if (text[end] != '.')
        {
            result.rest = text.substring (end);
            return result;
        }

        if (end + 1 == length || ! isAsciiDigit (text[end + 1]))
        {
            result.rest = text.substring (end);
            return result;
        }

        i = end + 1;
    }

    return result;
}

std::pair<juce::String, juce::String> splitTrailingDigits (const juce::String& text)
{
    int start = text.length();
    while (start > 0 && isAsciiDigit (text[start - 1]))
        --start;

    return { text.substring (0, start), text.substring (start) };
}

bool compareVersions (const juce::String& latest, const juce::String& current)
{
    const auto a = parseVersionNumbers (latest);
    const auto b = parseVersionNumbers (current);

    if (a.numbers.empty() || b.numbers.empty())
        return false;

    const auto count = juce::jmax (a.numbers.size(), b.numbers.size());
    // Missing numbers count as 0, so "2.0" equals "2.0.0"; "1.10" beats "1.9" because 10 > 9.
    for (size_t i = 0; i < count; ++i)
    {
        const int x = i < a.numbers.size() ? a.numbers[i] : 0;
        const int y = i < b.numbers.size() ? b.numbers[i] : 0;
        if (x != y)
            return x > y;
    }

    // With equal numbers, an empty rest marks the release: "2.0.0" is newer than "2.0.0-beta3",
    // and two empty rests are equal, hence not newer.
    if (a.rest.isEmpty() || b.rest.isEmpty())
        return a.rest.isEmpty() && b.rest.isNotEmpty();

    const auto [headA, digitsA] = splitTrailingDigits (a.rest);
    const auto [headB, digitsB] = splitTrailingDigits (b.rest);

    // Equal heads let the digits decide, so "-beta10" beats "-beta2" although '1' sorts before '2'
    // as text; the length limit keeps both values within int.
    if (headA == headB && digitsA.isNotEmpty() && digitsB.isNotEmpty()
        && digitsA.length() <= 9 && digitsB.length() <= 9)
        return digitsA.getIntValue() > digitsB.getIntValue();

    // Byte-wise order of the UTF-8 texts; char_traits compares as unsigned bytes.
    return std::string (a.rest.toRawUTF8()) > std::string (b.rest.toRawUTF8());
}

juce::String latestVersionFromDocument (const void* data, size_t size)
{
    if (data == nullptr || size == 0)
        return {};

    const auto* bytes = static_cast<const char*> (data);
    const auto* zero = static_cast<const char*> (std::memchr (bytes, 0, size));
    const auto length = zero != nullptr ? (size_t) (zero - bytes) : size;
    const auto text = juce::String::fromUTF8 (bytes, (int) length);

    if (! tavo_ui::jsonNestingWithin (text))
        return {};

    juce::var document;
    if (juce::JSON::parse (text, document).failed())
        return {};

    // A numeric member is accepted too: 2 becomes "2". An empty string looks the same as a missing
    // member, and run reports both as failed.
    if (auto* object = document.getDynamicObject())
        if (object->hasProperty ("latest"))
            return object->getProperty ("latest").toString();

    return {};
}

juce::URL defaultUpdateEndpoint()
{
    return juce::URL (juce::String ("https://") + TAVO_UPDATE_HOST + "/updates/kestrilon/latest.json");
}

UpdateChecker::UpdateChecker() : UpdateChecker (defaultUpdateEndpoint()) {}

UpdateChecker::UpdateChecker (juce::URL endpointToUse)
    : juce::Thread ("Kestrilon update check"),
      endpoint (std::move (endpointToUse))
{
}

UpdateChecker::~UpdateChecker()
{
    // The flag is raised before streamLock is taken. run tests it under the same lock before
    // publishing its stream, so either the stream is visible here and gets cancelled, or run sees
    // the flag and returns without connecting.
    signalThreadShouldExit();
    {
        const juce::ScopedLock sl (streamLock);
        if (activeStream != nullptr)
            activeStream->cancel();
    }
    stopThread (10000);
}

bool UpdateChecker::isAllowedEndpoint (const juce::URL& url)
{
    const auto scheme = url.getScheme();
    const auto host = url.getDomain();

    if (host.isEmpty())
        return false;
    if (scheme == "https")
        return true;
    return scheme == "http" && (host == "127.0.0.1" || host == "localhost" || host == "[::1]");
}

void UpdateChecker::start (const juce::String& version, bool isAutomatic)
{
    if (isThreadRunning())
        return;

    {
        const juce::ScopedLock sl (resultLock);
        automatic = isAutomatic;
    }

    // run reads currentVersion without a lock, so it is written only here, after the test that no
    // thread is running and before one starts.
    currentVersion = version.isEmpty() ? juce::String ("1.1.1") : version;
    setResult (UpdateStatus::checking, {});

    if (startHandler)
    {
        startHandler (currentVersion, isAutomatic);
        return;
    }

    if (! startThread())
        setResult (UpdateStatus::failed, {});
}

void UpdateChecker::setStartHandler (StartHandler handler)
{
    startHandler = std::move (handler);
}

void UpdateChecker::injectResult (UpdateStatus newStatus, const juce::String& newLatestVersion)
{
    setResult (newStatus, newLatestVersion);
}

UpdateCheckResult UpdateChecker::getResult() const
{
    const juce::ScopedLock sl (resultLock);
    return { status, latestVersion, resultAutomatic };
}

void UpdateChecker::setResult (UpdateStatus newStatus, const juce::String& newLatestVersion)
{
    const juce::ScopedLock sl (resultLock);
    status = newStatus;
    latestVersion = newLatestVersion;
    // Copied together with the status, so between start's change of automatic and this call
    // getResult still returns the previous result with its own flag.
    resultAutomatic = automatic;
}

void UpdateChecker::clearActiveStream()
{
    const juce::ScopedLock sl (streamLock);
    activeStream = nullptr;
}

void UpdateChecker::run()
{
    if (! isAllowedEndpoint (endpoint))
    {
        setResult (UpdateStatus::failed, {});
        return;
    }

    juce::WebInputStream stream (endpoint, false);
    // No redirect is followed, so only the address checked above is contacted; a 3xx answer fails
    // the status test below.
    stream.withConnectionTimeout (connectionTimeoutMs).withNumRedirectsToFollow (0);

    {
        const juce::ScopedLock sl (streamLock);
        if (threadShouldExit())
            return;
        activeStream = &stream;
    }

    // Declared after the stream, so the pointer is cleared before the stream closes.
    struct ActiveStreamClearer
    {
        UpdateChecker& owner;
        ~ActiveStreamClearer() { owner.clearActiveStream(); }
    } clearer { *this };

    const bool connected = stream.connect (nullptr);
    // A cancelled connect also ends up here; leaving first keeps a shutdown from being reported as
    // failed.
    if (threadShouldExit())
        return;

    const int statusCode = connected ? stream.getStatusCode() : 0;
    if (! connected || stream.isError() || statusCode < 200 || statusCode > 299)
    {
        setResult (UpdateStatus::failed, {});
        return;
    }

    juce::MemoryOutputStream body (256);
    char chunk[4096];

    for (;;)
    {
        if (threadShouldExit())
            return;

        if (stream.isExhausted())
            break;

        const int got = stream.read (chunk, (int) sizeof (chunk));
        if (got <= 0)
            break;

        body.write (chunk, (size_t) got);

        // Tested after each chunk, so body never holds more than 65536 plus 4096 bytes; a document
        // of exactly 65536 bytes still passes.
        if (body.getDataSize() > (size_t) maxDocumentBytes)
        {
            setResult (UpdateStatus::failed, {});
            return;
        }
    }

    const auto latest = latestVersionFromDocument (body.getData(), body.getDataSize());

    if (latest.isEmpty())
        setResult (UpdateStatus::failed, {});
    else
        setResult (compareVersions (latest, currentVersion) ? UpdateStatus::updateAvailable
                                                           : UpdateStatus::upToDate,
                   latest);
}

} // namespace kestrilon

#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <utility>
#include <vector>

namespace kestrilon
{

enum class UpdateStatus : int
{
    idle = 0,            // no check since construction
    checking = 1,        // a check was started and has not finished
    upToDate = 2,        // the published version is not newer than the running one
    updateAvailable = 3, // the published version is newer
    failed = 4           // no usable answer
};

struct UpdateCheckResult
{
    UpdateStatus status = UpdateStatus::idle;
    juce::String latestVersion; // as published; empty unless upToDate or updateAvailable
    bool automatic = false;     // the check was started as an automatic one
};

/** Leading dot-separated numbers of a version text and what follows them:
    "2.0.0-beta3" gives {2, 0, 0} and "-beta3". A run of more than 9 digits gives nothing. */
struct VersionNumbers
{
    std::vector<int> numbers;
    juce::String rest;
};

VersionNumbers parseVersionNumbers (const juce::String& text);

/** The text before its trailing decimal digits, and those digits: "-beta3" gives "-beta", "3". */
std::pair<juce::String, juce::String> splitTrailingDigits (const juce::String& text);

/** True when latest names a newer release than current; a release is newer than its own
    pre-releases, and pre-release numbers compare as numbers (beta10 after beta2). */
bool compareVersions (const juce::String& latest, const juce::String& current);

/** The "latest" member of an update document as text, or empty when the body is not a JSON object
    with that member (also when it nests too deeply to parse safely). Reads up to the first zero byte. */
juce::String latestVersionFromDocument (const void* data, size_t size);

/** The built product's update document: https, the host set by the build, a fixed path. */
juce::URL defaultUpdateEndpoint();

/** Asks the maker's update server, on a thread of its own, for the newest published version.
    Each processor owns one; the editors start checks and poll getResult from their timers. */
class UpdateChecker : public juce::Thread
{
public:
    static constexpr int maxDocumentBytes = 65536;
    static constexpr int connectionTimeoutMs = 6000;

    UpdateChecker();

    /** For a different endpoint: an https address, or plain http on the loopback address only. */
    explicit UpdateChecker (juce::URL endpointToUse);

    /** Cancels a request in progress and waits at most 10 s for the thread. */
    ~UpdateChecker() override;

    /** Starts one check unless one is running; an empty version means "1.1.1". Message thread. */
    void start (const juce::String& currentVersion, bool automatic);

    /** One consistent copy of the last result. Any thread. */
    UpdateCheckResult getResult() const;

    void run() override;

    /** Whether run may contact this address: https, or http to 127.0.0.1, ::1 or localhost. */
    static bool isAllowedEndpoint (const juce::URL& url);

    /** Called by start in place of the thread: the version it would ask about and the automatic
        flag. */
    using StartHandler = std::function<void (const juce::String& currentVersion, bool automatic)>;

    /** For editors' tests, so they show every status without a network: with a handler set, start
        records the automatic flag, sets status 1 (checking) and calls the handler instead of
        starting the thread, so no request goes out; injectResult then finishes the check. An
        empty handler restores the thread. Message thread, before any start. */
    void setStartHandler (StartHandler handler);

    /** Sets the result to this status and latest version, keeping the automatic flag of the last
        start, as a check in progress or a finished one would leave it. Any thread. */
    void injectResult (UpdateStatus newStatus, const juce::String& newLatestVersion = {});

private:
    void setResult (UpdateStatus newStatus, const juce::String& newLatestVersion);
    void clearActiveStream();

    juce::URL endpoint;
    StartHandler startHandler;
    juce::String currentVersion;
    bool automatic = false;
    juce::CriticalSection streamLock;
    juce::WebInputStream* activeStream = nullptr;
    juce::CriticalSection resultLock;
    UpdateStatus status = UpdateStatus::idle;
    juce::String latestVersion;
    bool resultAutomatic = false;

    JUCE_DECLARE_NON_COPYABLE (UpdateChecker)
};

} // namespace kestrilon

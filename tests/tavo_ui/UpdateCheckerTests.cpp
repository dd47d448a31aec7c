/*
 * Tests the update check from its pure parts up to the running thread. Version comparison, the
 * reading of the document and the endpoint rule are called directly; the checker itself talks to a
 * small HTTP server on the loopback address, whose answer comes from a function run on the
 * server's thread. A typical test sets the answer, calls start, waits for the checker's thread to
 * end and reads the result. Variables the responder captures by reference are declared before the
 * server, so they outlive its thread. The last test replaces the thread with a handler and
 * injected results.
 */
#include "tavo_ui/update/UpdateChecker.h"

#include "tavo_ui/state/NestingLimits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>

namespace kestrilon
{
namespace
{

TEST (VersionCompare, ParsesNumbersAndRest)
{
    struct Case { const char* text; std::vector<int> numbers; const char* rest; };
    // A dot is consumed only when digits follow it, so "1.2." leaves "." and "1.2.x" leaves ".x"
    // as the rest. Nine digits fit an int; a number of ten digits voids the whole text, so
    // "1.1234567890" loses its leading 1 and its rest as well.
    const Case cases[] = {
        { "1.1.1", { 1, 1, 1 }, "" },
        { "2.0.0-beta3", { 2, 0, 0 }, "-beta3" },
        { "1.2.x", { 1, 2 }, ".x" },
        { "1.2.", { 1, 2 }, "." },
        { "ver1.2", {}, "ver1.2" },
        { "", {}, "" },
        { "1.1234567890", {}, "" },
        { "123456789.1", { 123456789, 1 }, "" },
    };
    for (const auto& c : cases)
    {
        const auto parsed = parseVersionNumbers (c.text);
        EXPECT_EQ (parsed.numbers, c.numbers) << c.text;
        EXPECT_EQ (parsed.rest, juce::String (c.rest)) << c.text;
    }

    // Splits at the start of the final run of digits; either half may be empty. This lets beta10
    // and beta2 be compared by number.
    EXPECT_EQ (splitTrailingDigits ("-beta3"), std::make_pair (juce::String ("-beta"), juce::String ("3")));
    EXPECT_EQ (splitTrailingDigits ("-beta"), std::make_pair (juce::String ("-beta"), juce::String()));
    EXPECT_EQ (splitTrailingDigits ("42"), std::make_pair (juce::String(), juce::String ("42")));
}

TEST (VersionCompare, DecidesWhatIsNewer)
{
    struct Case { const char* latest; const char* current; bool newer; };
    const Case cases[] = {
        { "1.1.2", "1.1.1", true },
        { "1.1.1", "1.1.1", false },
        { "1.1", "1.1.1", false },
        { "1.1.1.0", "1.1.1", false },
        { "1.1.1.1", "1.1.1", true },
        { "1.0.9", "1.1.1", false },
        { "10.0", "9.9.9", true },
        { "1.2.0", "1.2.0-beta1", true },
        { "1.2.0-beta1", "1.2.0", false },
        { "1.2.0-beta10", "1.2.0-beta2", true },
        { "1.2.0-beta2", "1.2.0-beta10", false },
        { "1.2.0-rc", "1.2.0-beta", true },
        { "1.2.0-beta2", "1.2.0-rc1", false },
        { "1.2.0-beta", "1.2.0-beta", false },
        { "1.2.0-beta1", "1.2.0-beta", true },   // heads differ: byte order, the longer text is greater
        { "ver2.0", "1.1.1", false },
        { "2", "1.1.1", true },
        { "1.1234567890", "1.0", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (compareVersions (c.latest, c.current), c.newer) << c.latest << " vs " << c.current;
}

TEST (UpdateDocument, ReadsTheLatestMember)
{
    const auto latest = [] (const juce::String& body) {
        return latestVersionFromDocument (body.toRawUTF8(), body.getNumBytesAsUTF8());
    };

    EXPECT_EQ (latest ("{\"latest\": \"1.2.0-beta3\", \"notes\": [1, 2]}"), "1.2.0-beta3");
    EXPECT_EQ (latest ("{\"latest\": \" 1.2 \"}"), " 1.2 ") << "taken as received";
    EXPECT_EQ (latest ("{\"latest\": 2}"), "2");
    EXPECT_EQ (latest ("[\"latest\", \"1.2\"]"), "");
    EXPECT_EQ (latest ("{\"other\": \"1.2\"}"), "");
    EXPECT_EQ (latest ("{\"latest\": \"\"}"), "");
    EXPECT_EQ (latest ("latest=1.2"), "");
    EXPECT_EQ (latest (""), "");
    EXPECT_EQ (latest (juce::String::repeatedString ("[", 300000)), "") << "refused before the parser recurses";
    EXPECT_EQ (latest ("{\"a\":" + juce::String::repeatedString ("{\"a\":", 100) + "1" + juce::String::repeatedString ("}", 101)), "");

    // sizeof counts the zero in the middle, the word after it and the final terminator. Reading
    // must stop at the first zero byte, or the trailing text would spoil the JSON.
    const char withZero[] = "{\"latest\": \"3.0\"}\0garbage";
    EXPECT_EQ (latestVersionFromDocument (withZero, sizeof (withZero)), "3.0");
}

// Counts containers, not values: a scalar gives 0, an empty array 1 and [[1]] gives 2.
int varDepth (const juce::var& v)
{
    int deepest = 0;
    if (auto* array = v.getArray())
        for (const auto& item : *array)
            deepest = juce::jmax (deepest, varDepth (item));
    if (auto* object = v.getDynamicObject())
        for (const auto& property : object->getProperties())
            deepest = juce::jmax (deepest, varDepth (property.value));
    return (v.isArray() || v.isObject()) ? deepest + 1 : 0;
}

TEST (UpdateDocument, TheNestingCheckNeverLetsTheParserGoDeeper)
{
    // Random JSON-like texts checked at a low limit: whatever passes must parse no deeper.
    static const char* const fragments[] = { "[", "]", "{", "}", "\"a\":", ",", "1", "\"", "'", "\\", "\"x\"", "'[{'", " " };
    // The fixed seed makes a failure repeatable. The fragments mix both quote marks, backslashes
    // and brackets inside strings, where a check that counts brackets could disagree with the
    // parser about what is text.
    juce::Random random (20261221);
    int parsed = 0;

    for (int run = 0; run < 50000; ++run)
    {
        juce::String text;
        const int count = 1 + random.nextInt (30);
        for (int i = 0; i < count; ++i)
            text << fragments[random.nextInt ((int) std::size (fragments))];

        constexpr int lowLimit = 3;
        if (! tavo_ui::jsonNestingWithin (text, lowLimit))
            continue;

        juce::var result;
        if (juce::JSON::parse (text, result).wasOk())
        {
            ++parsed;
            ASSERT_LE (varDepth (result), lowLimit) << text;
        }
    }
    // Keeps the test from passing emptily: if the check refused everything, or nothing parsed, the
    // depth assertion would not run at all.
    EXPECT_GT (parsed, 100);
}

TEST (UpdateEndpoint, HttpsOnlyApartFromLoopback)
{
    EXPECT_EQ (defaultUpdateEndpoint().getScheme(), "https");
    EXPECT_TRUE (defaultUpdateEndpoint().toString (false).endsWith ("/updates/kestrilon/latest.json"));
    EXPECT_TRUE (UpdateChecker::isAllowedEndpoint (defaultUpdateEndpoint()));

    EXPECT_TRUE (UpdateChecker::isAllowedEndpoint (juce::URL ("http://127.0.0.1:8080/updates/kestrilon/latest.json")));
    EXPECT_FALSE (UpdateChecker::isAllowedEndpoint (juce::URL ("http://example.com/latest.json")));
    EXPECT_FALSE (UpdateChecker::isAllowedEndpoint (juce::URL ("http://127.0.0.1@example.com/latest.json")));
    EXPECT_FALSE (UpdateChecker::isAllowedEndpoint (juce::URL ("ftp://example.com/latest.json")));
    EXPECT_FALSE (UpdateChecker::isAllowedEndpoint (juce::URL ("file:///etc/passwd")));
}

/** A one-connection-at-a-time HTTP server on 127.0.0.1 with a scripted answer. */
class LoopbackServer : public juce::Thread
{
public:
    using Responder = std::function<void (juce::StreamingSocket&, LoopbackServer&)>;

    explicit LoopbackServer (Responder r) : juce::Thread ("loopback server"), responder (std::move (r))
    {
        // Port 0 lets the system choose a free port, so parallel test runs do not collide. The
        // thread starts in the constructor body, when socket and responder are already built.
        if (socket.createListener (0, "127.0.0.1"))
            startThread();
    }

    ~LoopbackServer() override
    {
        // The order matters: run() blocks waiting for a connection, and closing the socket wakes
        // it so that the join can succeed. The thread must have ended before the members it uses
        // are destroyed.
        signalThreadShouldExit();
        socket.close();
        stopThread (5000);
    }

    juce::URL url() const
    {
        return juce::URL ("http://127.0.0.1:" + juce::String (socket.getBoundPort()) + "/updates/kestrilon/latest.json");
    }

    void run() override
    {
        while (! threadShouldExit())
        {
            // Null means the listener was closed or failed, and ends the thread. A client's
            // connection closes at the end of its turn, when the pointer goes out of scope.
            std::unique_ptr<juce::StreamingSocket> client (socket.waitForNextConnection());
            if (client == nullptr)
                return;
            readRequest (*client);
            // Counted before the responder runs, so a test can see that a request arrived even if
            // it is not answered.
            requests.fetch_add (1);
            responder (*client, *this);
        }
    }

    static void send (juce::StreamingSocket& client, const juce::String& statusLine, const juce::String& headers,
                      const juce::MemoryBlock& body)
    {
        // A caller's header lines must bring their own line ends; the last one added here makes
        // the blank line before the body.
        const auto head = "HTTP/1.1 " + statusLine + "\r\nContent-Length: " + juce::String ((int) body.getSize())
                          + "\r\nConnection: close\r\n" + headers + "\r\n";
        client.write (head.toRawUTF8(), (int) head.getNumBytesAsUTF8());
        if (body.getSize() > 0)
            client.write (body.getData(), (int) body.getSize());
    }

    static void sendJson (juce::StreamingSocket& client, const juce::String& json)
    {
        send (client, "200 OK", "Content-Type: application/json\r\n", juce::MemoryBlock (json.toRawUTF8(), json.getNumBytesAsUTF8()));
    }

    std::atomic<int> requests { 0 };

private:
    static void readRequest (juce::StreamingSocket& client)
    {
        juce::String request;
        char buffer[1024];
        // Reads up to the blank line that ends the headers, in as many pieces as arrive. It gives
        // up after two seconds of silence, on an error or when the client closes, and the
        // responder is then called all the same.
        while (! request.contains ("\r\n\r\n") && client.waitUntilReady (true, 2000) == 1)
        {
            const int n = client.read (buffer, sizeof (buffer), false);
            if (n <= 0)
                break;
            request += juce::String::fromUTF8 (buffer, n);
        }
    }

    juce::StreamingSocket socket;
    Responder responder;
};

UpdateCheckResult waitForResult (UpdateChecker& checker, int timeoutMs = 15000)
{
    // Running out of time is not reported: the result is returned as it stands, so the caller's
    // status check has to catch it. Without a running thread this returns at once.
    const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (checker.isThreadRunning() && juce::Time::getMillisecondCounter() < until)
        juce::Thread::sleep (5);
    return checker.getResult();
}

TEST (UpdateChecker, ReportsTheOutcomeOfOneCheck)
{
    juce::String document;
    LoopbackServer server ([&] (juce::StreamingSocket& c, LoopbackServer&) { LoopbackServer::sendJson (c, document); });

    struct Case { juce::String document; juce::String running; UpdateStatus status; juce::String latest; };
    // An empty running version means the checker's own, which is 1.1.1 here. The offered version
    // is kept even when it is not newer, as with 1.1 and ver2.0, while a failure leaves it empty.
    // The 60000 brackets stay below the 65536-byte body limit, so that case fails on its content
    // and not on its size.
    const Case cases[] = {
        { "{\"latest\": \"1.1.2\"}", "", UpdateStatus::updateAvailable, "1.1.2" },
        { "{\"latest\": \"1.1.1\"}", "", UpdateStatus::upToDate, "1.1.1" },
        { "{\"latest\": \"1.1\"}", "1.1.1", UpdateStatus::upToDate, "1.1" },
        { "{\"latest\": \"ver2.0\"}", "", UpdateStatus::upToDate, "ver2.0" },
        { "{\"latest\": 2}", "", UpdateStatus::updateAvailable, "2" },
        { "{\"latest\": \"1.3.0\"}", "1.3.0", UpdateStatus::upToDate, "1.3.0" },
        { "", "", UpdateStatus::failed, "" },
        { "[1, 2]", "", UpdateStatus::failed, "" },
        { "{\"version\": \"9.9\"}", "", UpdateStatus::failed, "" },
        { "not json", "", UpdateStatus::failed, "" },
        { juce::String::repeatedString ("[", 60000), "", UpdateStatus::failed, "" },
    };

    UpdateChecker checker (server.url());
    EXPECT_EQ (checker.getResult().status, UpdateStatus::idle);
    EXPECT_EQ (checker.getThreadName(), "Kestrilon update check");

    for (const auto& c : cases)
    {
        document = c.document;
        // One checker serves all cases, so a result must fully replace the one before it.
        checker.start (c.running, false);
        const auto result = waitForResult (checker);
        EXPECT_EQ (result.status, c.status) << c.document.substring (0, 40);
        EXPECT_EQ (result.latestVersion, c.latest) << c.document.substring (0, 40);
        EXPECT_FALSE (result.automatic);
    }
}

TEST (UpdateChecker, BodiesAreBoundedAtTheDocumentLimit)
{
    int bodySize = 0;
    LoopbackServer server ([&] (juce::StreamingSocket& c, LoopbackServer&) {
        juce::String json ("{\"latest\": \"2.0\", \"pad\": \"");
        // Pads the body to exactly bodySize bytes: 26 for the opening, 2 for the closing quote and
        // brace, and for 65536 that leaves 65508 times x.
        json += juce::String::repeatedString ("x", bodySize - (int) json.length() - 2) + "\"}";
        LoopbackServer::sendJson (c, json);
    });

    UpdateChecker checker (server.url());
    for (const auto& [size, status] : { std::pair { 65536, UpdateStatus::updateAvailable },
                                        std::pair { 65537, UpdateStatus::failed },
                                        std::pair { 1 << 20, UpdateStatus::failed } })
    {
        bodySize = size;
        checker.start ("1.0", false);
        EXPECT_EQ (waitForResult (checker).status, status) << size;
    }
}

TEST (UpdateChecker, RedirectsAndErrorStatusesFail)
{
    juce::String statusLine;
    // The redirect target is this same server, so following it would raise the request count. The
    // body is a valid offer of 9.0, so a checker that ignored the status would report an update.
    LoopbackServer server ([&] (juce::StreamingSocket& c, LoopbackServer& s) {
        const juce::String json ("{\"latest\": \"9.0\"}");
        LoopbackServer::send (c, statusLine, "Location: " + s.url().toString (false) + "\r\n",
                              juce::MemoryBlock (json.toRawUTF8(), json.getNumBytesAsUTF8()));
    });

    UpdateChecker checker (server.url());
    for (const char* line : { "301 Moved Permanently", "302 Found", "307 Temporary Redirect", "404 Not Found", "500 Server Error", "199 Odd" })
    {
        statusLine = line;
        const int before = server.requests.load();
        checker.start ("", false);
        EXPECT_EQ (waitForResult (checker).status, UpdateStatus::failed) << line;
        EXPECT_EQ (server.requests.load(), before + 1) << line << ": no redirect followed";
    }

    // A success status, but HTTP gives a 204 no body, so the JSON sent after the headers does not
    // count.
    statusLine = "204 No Content";
    checker.start ("", false);
    EXPECT_EQ (waitForResult (checker).status, UpdateStatus::failed) << "an empty body";
}

TEST (UpdateChecker, ConnectionFailuresAndDisallowedEndpointsFail)
{
    // Listening briefly on a port chosen by the system finds one that was free a moment ago.
    int port = 0;
    {
        juce::StreamingSocket probe;
        ASSERT_TRUE (probe.createListener (0, "127.0.0.1"));
        port = probe.getBoundPort();
    } // closed again: nothing listens on the port

    UpdateChecker refused (juce::URL ("http://127.0.0.1:" + juce::String (port) + "/updates/kestrilon/latest.json"));
    refused.start ("", false);
    EXPECT_EQ (waitForResult (refused).status, UpdateStatus::failed);

    UpdateChecker plainHttp (juce::URL ("http://example.invalid/updates/kestrilon/latest.json"));
    plainHttp.start ("", false);
    EXPECT_EQ (waitForResult (plainHttp).status, UpdateStatus::failed) << "refused without a request";
}

TEST (UpdateChecker, StartWhileRunningChangesNothingAndTheAutomaticFlagFollowsTheResult)
{
    std::atomic<bool> release { false };
    LoopbackServer server ([&] (juce::StreamingSocket& c, LoopbackServer&) {
        // Holds the answer back so that the checker stays in the checking state while the test
        // looks at it.
        while (! release.load())
            juce::Thread::sleep (2);
        LoopbackServer::sendJson (c, "{\"latest\": \"1.1.1\"}");
    });

    UpdateChecker checker (server.url());
    checker.start ("", true);
    auto result = checker.getResult();
    EXPECT_EQ (result.status, UpdateStatus::checking);
    EXPECT_TRUE (result.automatic);
    EXPECT_TRUE (result.latestVersion.isEmpty());

    checker.start ("0.1", false); // ignored: the running check keeps its flag and version
    EXPECT_TRUE (checker.getResult().automatic);

    release = true;
    result = waitForResult (checker);
    // Shows that the second start was ignored: measured against 0.1, the offered 1.1.1 would have
    // been an update.
    EXPECT_EQ (result.status, UpdateStatus::upToDate);
    EXPECT_TRUE (result.automatic);

    checker.start ("", false);
    EXPECT_FALSE (checker.getResult().automatic);
    EXPECT_EQ (checker.getResult().latestVersion, "") << "a new check clears the version";
    waitForResult (checker);
}

TEST (UpdateChecker, DestroyingTheCheckerCancelsAHangingRequest)
{
    std::atomic<bool> stop { false };
    LoopbackServer server ([&] (juce::StreamingSocket&, LoopbackServer&) {
        while (! stop.load())
            juce::Thread::sleep (5); // accepted, never answered
    });

    {
        auto checker = std::make_unique<UpdateChecker> (server.url());
        checker->start ("", false);
        const auto until = juce::Time::getMillisecondCounter() + 15000;
        // Waits until the server has the request, so that the destructor meets one in flight and
        // not a thread that is still connecting.
        while (server.requests.load() == 0 && juce::Time::getMillisecondCounter() < until)
            juce::Thread::sleep (5);
        ASSERT_GT (server.requests.load(), 0) << "the request never reached the server";

        const auto t0 = std::chrono::steady_clock::now();
        checker.reset();
        const auto waited = std::chrono::steady_clock::now() - t0;
        // Three seconds lies below the time a silent server takes to time out, which the next test
        // puts above four.
        EXPECT_LT (std::chrono::duration_cast<std::chrono::milliseconds> (waited).count(), 3000)
            << "the request is cancelled, not timed out";
    }
    // Frees the responder before the server's destructor joins its thread.
    stop = true;
}

TEST (UpdateChecker, ASilentServerTimesOut)
{
    std::atomic<bool> stop { false };
    LoopbackServer server ([&] (juce::StreamingSocket&, LoopbackServer&) {
        while (! stop.load())
            juce::Thread::sleep (5);
    });

    UpdateChecker checker (server.url());
    const auto t0 = std::chrono::steady_clock::now();
    checker.start ("", false);
    // The wait is longer than the 12 seconds allowed below, so the checker's own timeout ends it,
    // not this helper.
    const auto result = waitForResult (checker, 20000);
    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
    stop = true;

    EXPECT_EQ (result.status, UpdateStatus::failed);
    EXPECT_GT (seconds, 4.0);
    EXPECT_LT (seconds, 12.0);
}

TEST (UpdateChecker, AStartHandlerAndInjectedResultsStandInForTheNetwork)
{
    // An endpoint nothing may contact: any request would fail the check.
    UpdateChecker checker (juce::URL ("http://example.invalid/latest.json"));
    std::vector<std::pair<juce::String, bool>> starts;
    checker.setStartHandler ([&] (const juce::String& version, bool automatic) { starts.emplace_back (version, automatic); });

    checker.start ("", true);
    EXPECT_FALSE (checker.isThreadRunning());
    ASSERT_EQ (starts.size(), 1u);
    // The handler receives the resolved version, not the empty text that was passed in.
    EXPECT_EQ (starts[0], std::make_pair (juce::String ("1.1.1"), true));
    auto result = checker.getResult();
    EXPECT_EQ (result.status, UpdateStatus::checking);
    EXPECT_TRUE (result.automatic);

    // Every status an editor must show, as the thread would leave it.
    for (const auto& [status, version] : std::vector<std::pair<UpdateStatus, juce::String>> {
             { UpdateStatus::updateAvailable, "2.0.0" }, { UpdateStatus::upToDate, "1.1.1" },
             { UpdateStatus::failed, "" }, { UpdateStatus::idle, "" } })
    {
        // Replaces status and version but leaves the automatic flag alone, which belongs to start.
        checker.injectResult (status, version);
        result = checker.getResult();
        EXPECT_EQ (result.status, status);
        EXPECT_EQ (result.latestVersion, version);
        EXPECT_TRUE (result.automatic) << "the flag of the last start";
    }

    checker.start ("1.0", false);
    EXPECT_EQ (starts.back(), std::make_pair (juce::String ("1.0"), false));
    EXPECT_FALSE (checker.getResult().automatic);

    // An empty handler brings the thread back.
    checker.setStartHandler (nullptr);
    // With the thread back, the plain HTTP endpoint is refused and the check fails. The count
    // staying at two shows the old handler was not called.
    checker.start ("", false);
    EXPECT_EQ (waitForResult (checker).status, UpdateStatus::failed);
    EXPECT_EQ (starts.size(), 2u);
}

} // namespace
} // namespace kestrilon

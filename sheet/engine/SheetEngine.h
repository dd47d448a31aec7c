#pragma once

#include "core/ScrapeProgram.h"
#include "core/SheetEvent.h"
#include "sheet/bank/ModeBank.h"
#include "sheet/engine/AudioBasisBuffers.h"
#include "sheet/engine/EngineOutputStage.h"
#include "sheet/engine/ModeSnapshotRing.h"
#include "sheet/model/ModeTransitions.h"
#include "sheet/model/SheetModel.h"
#include "sheet/model/SheetModelBuilder.h"
#include "sheet/strike/StrikeTables.h"
#include "sheet/worker/SheetWorkerService.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace kestrilon::sheet
{

class ScrapeTool;
class ShakeCompileService;
class ShakeModel;
struct ScrapeCoupling;

/** One of the engine's two banks: the bank of high modes with the tool's coupling record, the low
    modes the engine integrates itself in double precision, and the rings that hold strikes and
    plucks ahead of the samples they sound in. About 1.7 MB: the engine keeps it on the heap. */
struct EngineBank
{
    static constexpr int lowCapacity = SheetModel::lowCapacity;
    static constexpr int ringLength = 8192;
    static constexpr int ringMask = ringLength - 1;

    EngineBank();
    ~EngineBank();

    ModeBank bank;
    std::unique_ptr<ScrapeCoupling> coupling;
    const SheetModel* model = nullptr;
    int32_t lowCount = 0;
    double x[lowCapacity] {}, v[lowCapacity] {};
    double a11[lowCapacity] {}, a12[lowCapacity] {}, a21[lowCapacity] {}, a22[lowCapacity] {};
    double forceGain[lowCapacity] {};
    double pickupL[lowCapacity] {}, pickupR[lowCapacity] {};
    double targetL[lowCapacity] {}, targetR[lowCapacity] {};
    bool pickupGlide = false;
    std::vector<float> excitationRing; // input of the high modes, one entry per future sample
    std::vector<float> lowForceRing;   // ringLength rows of lowCapacity forces
    std::vector<double> pluckRing;     // static-deflection impulses of plucks
    int32_t ringPosition = 0;
    // How far ahead of ringPosition each ring may hold something (entries behind it were read and
    // set to 0): a clear zeroes only that much.
    int32_t excitationAhead = 0, forceAhead = 0, pluckAhead = 0;

    /** A strike whose contact force is still being added to the low-mode force ring, a block's
        rows at a time, just before they are rendered. */
    struct RunningStrike
    {
        int32_t length = 0;    // force samples
        int32_t next = 0;      // the first not yet added
        int32_t lowCount = 0;  // low modes it drives
        int32_t pulseSlot = 0; // which of runningPulses holds its force
        uint64_t start = 0;    // ring clock of its first force sample
        float weights[lowCapacity] {};
    };
    static constexpr int strikePoolSize = 64;
    RunningStrike running[strikePoolSize];
    std::vector<float> runningPulses; // strikePoolSize pulses of up to strikePulseCapacity samples
    int32_t runningCount = 0;
    uint64_t pulseSlotsInUse = 0;     // bit n: runningPulses slot n holds a running strike's force
    uint64_t ringClock = 0;           // samples rendered since the last clear: the clock of ringPosition

    // Nothing happened to the bank since its last clear (no render, strike or load): clearing it
    // again changes nothing, so a reset that follows a reset costs nothing.
    bool untouched = false;
};

/** The instrument's sound engine: two modal banks that cross-fade when the sheet's modes change,
    precomputed strikes for every velocity, palm and pinch damping, the scrape tool, and an output
    stage with a 20 Hz high-pass, a smoothed level and a -1.5 dBFS safety limiter. Renders stereo
    from sample-accurate events.

    Threads: prepare, buildStrikeTableNow and buildKeySlotsNow while no render runs; render,
    installModel and the other setters on the audio thread (no lock, no allocation); doPendingWork
    and basisReady on the model worker thread; the snapshot ring is read on the message thread. */
class SheetEngine : public SheetWorkerService
{
public:
    static constexpr int keySlotCount = 12;
    static constexpr int maxStrikesPerCall = 64;
    static constexpr int stretchLength = 256;
    static constexpr double limiterCeiling = EngineOutputStage::limiterCeiling; // -1.5 dBFS

    /** Results of installModel. */
    enum InstallResult
    {
        installRefused = 0,
        installFirst = 1,
        installInPlace = 2,
        installCrossFade = 3,
        installBusy = 4,
    };

    /** With a shake compile service of its own (the export's private engine, tests). */
    SheetEngine();
    /** With the owner's shake compile service, which must outlive the engine. */
    explicit SheetEngine (ShakeCompileService& shakeCompiler);
    ~SheetEngine() override;
    SheetEngine (const SheetEngine&) = delete;
    SheetEngine& operator= (const SheetEngine&) = delete;

    /** Sets the rate (not finite or not above 0 gives 48000) and block size (at least 1), silences
        both banks and drops their models. Allocates: only while no render runs. */
    void prepare (double sampleRate, int maxBlock);

    /** The slot the owner writes the next model into before installModel. Audio thread. */
    SheetModel& incomingModel() { return *models[incomingIndex]; }
    /** The incoming slot's owner, for handing a model over without a copy: the owner exchanges it
        with a record of its own (never null), gets the slot's free record in return (referenced by
        nothing) and then calls installModel. Audio thread. */
    std::unique_ptr<SheetModel>& incomingModelHolder() { return models[incomingIndex]; }

    /** Installs the incoming model: 0 refused, 1 first model, 2 same modes updated in place, 3 a
        cross-fade to the other bank started, 4 busy with a cross-fade (nothing changed; offer the
        same model again with a later block). Audio thread. */
    int installModel();

    /** Output level in dB (not finite gives 0; clamped to -24..12); immediate skips the glide.
        Audio thread. */
    void setOutputLevel (double dB, bool immediate);

    /** Palm (bit 0) and pinch (bit 1) damping; a newly set bit stops the scrape. Audio thread. */
    void setDampingFlags (uint32_t mask);

    /** Silences everything at once; the installed models stay. Audio thread. */
    void reset();

    /** Writes n samples to left and right (overwriting them), applying the events at their offsets
        (ascending; an earlier offset counts as the previous one, a later one than n as n). Runs
        with flush-to-zero and denormals-are-zero set, whatever the calling thread had.
        Audio thread; no lock, no allocation. */
    void render (float* left, float* right, int numSamples, const kestrilon::SheetEvent* events, int numEvents);

    /** Makes programme slot 0..2 (clamped) the active one. Audio thread. */
    void selectScrapeProgram (int slot);
    /** Stores a designed scrape in slot 0..2 (clamped); reloads it when that slot is active. */
    void setScrapeProgram (int slot, const kestrilon::ScrapeProgram& programme);

    /** Asks the worker for the panel's strike table when the current one does not fit. Audio thread. */
    void requestStrikeTable (int beater, float hardness);
    /** Builds the panel's strike table into the front at once. Only while no render runs. */
    void buildStrikeTableNow (int beater, float hardness);
    /** Asks the worker for the twelve key slots' strikes that do not fit. Audio thread. */
    void updateKeySlots (float hardness);
    /** True when every key slot holds its strikes for this hardness, or when no model is installed
        (strikes then play nothing and there is nothing to wait for). Audio thread. */
    bool keySlotsReady (float hardness) const;
    /** Builds all twelve key slots into their fronts at once. Only while no render runs. */
    void buildKeySlotsNow (float hardness);

    /** A strike, pluck or designed-scrape start (a type 0 event). Audio thread. */
    void strike (const kestrilon::StrikeDescriptor& d);

    // SheetWorkerService: model worker thread
    bool doPendingWork (const std::atomic<bool>* cancel) override;
    void basisReady (const SheetModalBasis& basis, int version, bool synchronous) override;

    /** The key of a strike for this beater and hardness on the active model's sheet. Audio thread. */
    StrikeKey makeStrikeKey (int beater, float hardness) const;

    bool hasModel() const { return banks[activeBank]->model != nullptr; }
    double getSampleRate() const { return sampleRate; }
    int getMaxBlock() const { return maxBlock; }
    int getFadeLength() const { return fadeLength; }
    bool isCrossFading() const { return fadingBank >= 0; }
    double getTargetGain() const { return output.targetGain; }
    double getCurrentGain() const { return output.currentGain; }
    double getLimiterGain() const { return output.limiterGain; }
    uint32_t getDampingFlags() const { return (uint32_t) dampingFlags; }
    int getActiveProgrammeSlot() const { return activeProgrammeSlot; }
    int getStrikeCount() const { return strikeCount; }
    int getLastStrikeKind() const { return lastStrikeKind; }
    const EngineBank& activeEngineBank() const { return *banks[activeBank]; }
    const StrikeTable& frontStrikeTable() const { return *tables[tableIndex.load (std::memory_order_acquire)]; }
    const KeySlotRecord& frontKeySlot (int slot) const
    {
        return *keySlots[slot][keySlotIndex[slot].load (std::memory_order_acquire)];
    }
    const PackedBasis& frontBasis() const { return basisBuffers.front(); }
    ScrapeTool& scrapeTool() { return *scrape; }
    /** The shake model: the owner compiles, posts, holds and shakes it through this (its own
        threads rules apply). */
    ShakeModel& shakeModel() { return *shake; }

    /** The longest 60 dB decay of the installed model, s, at most 60; 0 before a model. Written on
        the audio thread, read on any (the host asks for it from its own threads). */
    double getTailTime() const { return tailTime.load (std::memory_order_relaxed); }

    /** The views' mode snapshots. */
    ModeSnapshotRing snapshotRing;

private:
    explicit SheetEngine (std::unique_ptr<ShakeModel> shakeModel);
    void clearBank (EngineBank& b);
    void loadModelIntoBank (EngineBank& b, const SheetModel& m, bool fresh);
    /** Low mode i's transition for the damping flags: the model's table, or computed. */
    void setLowTransition (EngineBank& b, const SheetModel& m, int i);
    /** High modes 0..n-1 into the bank for the damping flags: copied from the model's tables, or
        computed mode by mode. */
    void loadHighModes (EngineBank& b, const SheetModel& m, int n);
    void setHighMode (EngineBank& b, const SheetModel& m, int k, float scrapeWeight);
    void reapplyDecays (EngineBank& b);
    void stopScrapeForDamping();
    int findFreeModelSlot() const;
    void applyEvent (const kestrilon::SheetEvent& e);
    void renderSegment (float* left, float* right, int n);
    void renderBank (EngineBank& b, float* left, float* right, int m, bool fading);
    void publishModeSnapshot (int n);
    void injectStrike (EngineBank& b, const float* excitation, int E, const float* pulse, int P, float radius);
    /** Adds the running strikes' force rows for the next m samples of the bank's ring. */
    void addRunningStrikeRows (EngineBank& b, int m);
    bool buildPendingKeySlot (const std::atomic<bool>* cancel);

    double sampleRate = 48000.0;
    double samplePeriod = 1.0 / 48000.0; // s
    int maxBlock = 512;

    std::unique_ptr<EngineBank> banks[2];
    int activeBank = 0;
    int fadingBank = -1;
    int fadePosition = 0;
    int fadeLength = 1;

    std::unique_ptr<SheetModel> models[3];
    int incomingIndex = 2; // the slot the next model goes into; never a bank's model

    // The panel's strike tables. The audio thread writes the state 1 and 0 and the front index, the
    // worker the state 2; each store is a release and each load an acquire, so a state is seen only
    // after the table it announces.
    std::unique_ptr<StrikeTable> tables[2];
    std::atomic<int32_t> tableIndex { 0 };
    std::atomic<int32_t> tableState { 0 };
    StrikeKey requestedTableKey;

    // The key slots, with the same hand-off per slot.
    std::unique_ptr<KeySlotRecord> keySlots[keySlotCount][2];
    std::atomic<int32_t> keySlotIndex[keySlotCount];
    std::atomic<int32_t> keySlotState[keySlotCount];
    StrikeKey requestedSlotKey[keySlotCount];

    std::vector<float> slotExcitation, slotPulse; // key-slot strike scratch

    int32_t dampingFlags = 0;

    kestrilon::ScrapeProgram programmes[3];
    int activeProgrammeSlot = 0;

    std::vector<float> strikeInput, bankLeft, bankRight, scrapeForce, zeroInput;
    std::vector<double> coupledLeft, coupledRight;
    std::vector<float> modeWeights; // contact weights of the low modes, for one strike

    std::unique_ptr<ScrapeTool> scrape;

    AudioBasisBuffers basisBuffers;

    std::unique_ptr<ShakeModel> shake;

    EngineOutputStage output;

    int strikesThisCall = 0;

    SheetModeSnapshot scratchSnapshot;
    uint64_t snapshotId = 0;
    int snapshotCounter = 0;
    int snapshotInterval = 1600;
    int32_t strikeCount = 0;
    int32_t lastStrikeKind = -1;

    std::atomic<double> tailTime { 0.0 };
};

/** The longest 60 dB decay of a model, s: low modes from their decay rates, high modes from their
    finite decay times; 0 when there is none. Damping flags do not enter. Any thread. */
double estimateTail (const SheetModel& model);

} // namespace kestrilon::sheet

// The band searches of the final segmentation: the band graphs built on
// threads of their own while their costs are made, and bands 2 and 3 solved
// at once, the calling thread emitting the progress.

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <system_error>
#include <tuple>
#include <thread>
#include <vector>

#include "layerseg/LOCTLayerSegVOQ.h"

// Runs the final step's band searches on worker threads while the calling thread emits their
// signals. A band graph's search preparation starts on its own thread once that band's earlier
// preparation is joined. The band 2 search may also start early on its own thread once its costs
// exist. FinalSegmentSurfacesInBandOCTs then runs the remaining searches at once, polling for
// their end while emitting deferred ticks or keep-alives. A graph's signals stay deferred while a
// worker uses it, and each join re-enables and flushes them on the calling thread.
void LOCTLayerSegVOQ::FinalPrepareBandGraph(int b)
{
    FinalJoinBandPreparation(b);
    LQUORBISGraph* graph = finalGraphs[b];
    FinalSetUpBandGraph(b);
    StartPreparation(graph, bandSizes[b], bandPreparations[b]);
}

// If the thread cannot be created, the worker stays unjoinable and signals are re-enabled, so
// later joins do nothing.
void LOCTLayerSegVOQ::StartPreparation(LQUORBISGraph* graph, OCTLib::I3DPoint size, std::thread& worker)
{
    // Its keep-alives wait for the thread that emits the searches' signals.
    graph->DeferSignals(true);
    try
    {
        worker = std::thread([graph, size] {
            try
            {
                graph->PrepareSearch(size);
            }
            catch (...)
            {
                // An exception escaping the thread function would end the program, so a failed
                // preparation deletes the graph instead.
                graph->Delete();
            }
        });
    }
    catch (const std::system_error&)
    {
        graph->DeferSignals(false);
    }
}

void LOCTLayerSegVOQ::FinalJoinBandPreparation(int b)
{
    if (bandPreparations[b].joinable())
        bandPreparations[b].join();
}

void LOCTLayerSegVOQ::FinalStartBand2Search()
{
    // Assigning to a joinable std::thread calls std::terminate, so any earlier search is joined
    // first.
    FinalJoinBand2Search();
    if (!searchOptions.bandsAtOnce)
        return;
    // Reset before the thread starts, so the wait in FinalSegmentSurfacesInBandOCTs cannot see the
    // previous run's true flag.
    band2Searched = false;
    band2Status = -1;
    finalGraphs[0]->DeferSignals(true);
    try
    {
        band2Search = std::thread([this] {
            int result = -1;
            try
            {
                result = FinalSegmentSurfacesInBandOCT(LSEGMENTATION_BAND2);
            }
            catch (...)
            {
                result = -1;
            }
            band2Status = result;
            band2Searched = true;
        });
    }
    catch (const std::system_error&)
    {
        finalGraphs[0]->DeferSignals(false);
    }
}

void LOCTLayerSegVOQ::FinalJoinBand2Search()
{
    if (!band2Search.joinable())
        return;
    band2Search.join();
    finalGraphs[0]->DeferSignals(false);
    finalGraphs[0]->EmitDeferredSignals();
}

void LOCTLayerSegVOQ::FinalEndBandPreparations()
{
    // Band 2's search uses graph 0, so it is joined before that graph's signals are flushed.
    FinalJoinBand2Search();
    for (int b = 0; b < 2; ++b)
    {
        FinalJoinBandPreparation(b);
        finalGraphs[b]->DeferSignals(false);
        finalGraphs[b]->EmitDeferredSignals();
    }
}

void LOCTLayerSegVOQ::FinalEmitWhileSearching(const std::function<bool()>& waitForEnd)
{
    // The workers' ticks and keep-alives, emitted on this thread.
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastSignal = Clock::now();
    for (bool done = false; !done;)
    {
        // The end test comes before the emission pass, so ticks queued just before the workers
        // finished are still emitted.
        done = waitForEnd();
        unsigned ticks = 0;
        for (LQUORBISGraph* graph : finalGraphs)
            ticks += graph->EmitDeferredSignals();
        // A keep-alive is sent only after 16 ms pass without any tick.
        if (ticks > 0)
            lastSignal = Clock::now();
        else if (Clock::now() - lastSignal >= std::chrono::milliseconds(16))
        {
            SigKeepAlive();
            lastSignal = Clock::now();
        }
    }
}

std::array<int, 2> LOCTLayerSegVOQ::FinalSegmentSurfacesInBandOCTs()
{
    const LSEGMENTATION bands[2] = {LSEGMENTATION_BAND2, LSEGMENTATION_BAND3};
    std::array<int, 2> status = {-1, -1};
    bool started[2] = {false, false};
    // Band 2's search may be under way since its costs.
    const bool early = band2Search.joinable();
    // Without bandsAtOnce, an early search is awaited here and band 2 is not searched again.
    if (early && !searchOptions.bandsAtOnce)
    {
        FinalJoinBand2Search();
        status[0] = band2Status;
        started[0] = true;
    }
    if (searchOptions.bandsAtOnce)
    {
        std::mutex lock;
        std::condition_variable ended;
        int running = 0;
        std::thread workers[2];
        // With an early search, band 2 already has its thread and only band 3 gets a worker.
        for (int b = early ? 1 : 0; b < 2; ++b)
        {
            finalGraphs[b]->DeferSignals(true);
            // Holding the lock while starting the worker makes ++running happen before the
            // worker's decrement.
            std::lock_guard<std::mutex> hold(lock);
            try
            {
                // The captured locals outlive the workers, which are all joined below before the
                // block ends.
                workers[b] = std::thread([this, &bands, &status, &lock, &ended, &running, b] {
                    int result = -1;
                    try
                    {
                        result = FinalSegmentSurfacesInBandOCT(bands[b]);
                    }
                    catch (...)
                    {
                        result = -1;
                    }
                    std::lock_guard<std::mutex> done(lock);
                    status[b] = result;
                    --running;
                    ended.notify_all();
                });
                started[b] = true;
                ++running;
            }
            catch (const std::system_error&)
            {
                // A band whose thread could not start falls through to the loop below and runs on
                // this thread.
                FinalJoinBandPreparation(b);
                finalGraphs[b]->DeferSignals(false);
            }
        }
        FinalEmitWhileSearching([&] {
            std::unique_lock<std::mutex> wait(lock);
            return ended.wait_for(wait, std::chrono::milliseconds(10), [&] {
                // With an early search, the end also waits for band 2's flag.
                return running == 0 && (!early || band2Searched.load());
            });
        });
        if (early)
        {
            FinalJoinBand2Search();
            status[0] = band2Status;
            started[0] = true;
        }
        for (int b = early ? 1 : 0; b < 2; ++b)
            if (started[b])
            {
                workers[b].join();
                finalGraphs[b]->DeferSignals(false);
                finalGraphs[b]->EmitDeferredSignals();
            }
    }
    // Bands without a worker, in order.
    for (int b = 0; b < 2; ++b)
        if (!started[b])
        {
            FinalJoinBandPreparation(b);
            finalGraphs[b]->DeferSignals(false);
            finalGraphs[b]->EmitDeferredSignals();
            // Band 3 runs here only after a band 2 status of 0; otherwise it keeps -1.
            if (b == 0 || status[0] == 0)
                status[b] = FinalSegmentSurfacesInBandOCT(bands[b]);
        }
    if (status[0] != 0)
    {
        // As if band 3 had waited for band 2.
        finalGraphs[1]->Delete();
        status[1] = -1;
    }
    return status;
}

// Entries equal to INT64_MAX are unknown, and a window touching one is skipped. Edge B-scans reuse
// themselves as the missing neighbour. Example: least {5,3,3,9}, fz 2 gives sums 18, 14, 18, 30,
// so best is 1 and the result is 1 % 2 = 1. If no window qualifies, the result is 0.
int LOCTLayerSegVOQ::PitGridOrigin(const std::vector<int64_t>& least, int fz)
{
    // The B-scan of the least thickness smoothed 1-2-1 across B-scans: the
    // thickness is known to a few rows, and the two B-scans round a centre
    // between them often tie.
    const int Z = int(least.size());
    if (fz < 2 || Z < 2)
        return 0;
    int best = 0;
    int64_t bestSum = INT64_MAX;
    for (int z = 0; z < Z; ++z)
    {
        const int64_t c = least[size_t(z)];
        const int64_t below = least[size_t(std::max(z - 1, 0))], above = least[size_t(std::min(z + 1, Z - 1))];
        const bool inner = c != INT64_MAX && below != INT64_MAX && above != INT64_MAX;
        // The strict comparison keeps the first B-scan among equal sums.
        if (inner && below + 2 * c + above < bestSum)
            std::tie(bestSum, best) = std::make_tuple(below + 2 * c + above, z);
    }
    return best % fz;
}

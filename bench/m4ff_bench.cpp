// Opening a long MP4 file and walking every sample, next to ffprobe doing the same job on
// the same file. Input: bench/make-long-mp4.sh (or KEMRO_BENCH_MP4=FILE).

#include "m4ff/zelM4FFFile.h"
#include "m4ff/zelM4FFSampleTableAtoms.h"
#include "m4ff/zelM4FFTrackAtom.h"
#include "m4ff/zelM4FFTrackReader.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace {

// The variable is used whenever it is set, even to an empty string; the default applies only when
// it is absent.
std::string input() {
    const char* path = std::getenv("KEMRO_BENCH_MP4");
    return path ? path : "/tmp/kemro-2h.mp4";
}

// Tests only that the path exists, not that it is an MP4 file. On false the error is already
// recorded, and the caller must return before its timing loop.
bool haveInput(benchmark::State& state) {
    struct stat info {};
    if (stat(input().c_str(), &info) == 0)
        return true;
    state.SkipWithError(("no input file " + input() + " (run bench/make-long-mp4.sh)").c_str());
    return false;
}

void openFile(benchmark::State& state) {
    if (!haveInput(state))
        return;
    for (auto _ : state) {
        bool ok = false;
        // Built and destroyed inside the loop, so each iteration pays for opening and closing the
        // file.
        zelM4FFFile file(input(), zelM4FFFile::openExisting, ok);
        if (!ok)
            state.SkipWithError(file.getError().c_str());
        benchmark::DoNotOptimize(file.getTrackCount());
    }
}

// Every sample's entry in the tables: size, decoding and composition time, chunk offset.
void openAndWalkSampleTables(benchmark::State& state) {
    if (!haveInput(state))
        return;
    zelUInt64 samples = 0;
    for (auto _ : state) {
        bool ok = false;
        zelM4FFFile file(input(), zelM4FFFile::openExisting, ok);
        // Reset on each pass, so that the counter shows the samples of one pass and not a sum over
        // the iterations.
        samples = 0;
        for (const zelM4FFFile::trackEntry& entry : file.getTrackList()) {
            const zelM4FFTrackAtom& track = *file.getTrackAtom(entry.trackId);
            const zelM4FFSampleSizeAtom& sizes = *track.sampleSizes();
            const zelM4FFChunkOffsetAtomProxy& offsets = *track.chunkOffsets();
            zelM4FFSampleLocation at = track.positionOfSample(1);
            zelM4FFChunkCursor chunk;
            // Looked up once for sample 1; from there the loop moves the cursor by hand instead of
            // searching the table for every sample.
            track.sampleToChunk(1, chunk);
            const auto& runs = track.sampleToChunkTable()->getEntries();
            zelUInt64 sum = 0;
            for (zelUInt32 n = 1; n <= track.getSampleCount(); ++n) {
                // A negative offset wraps modulo 2^64 when cast, and the unsigned addition still
                // comes out right: 1000 plus -200 gives 800.
                const zelUInt64 cts =
                    at.dts + static_cast<zelUInt64>(track.compositionOffset(at.cursor));
                // Chunks are numbered from 1 but the offset table is indexed from 0. Adding
                // everything into one sum keeps the lookups from being optimised away.
                sum += sizes.getSampleSize(n) + cts + offsets.getChunkOffset(chunk.chunk - 1);
                // The delta belongs to the current sample, so it is read before the cursor
                // advances.
                at.dts += track.sampleDelta(at.cursor);
                track.advance(at.cursor);
                // With 3 samples per chunk, sampleInChunk goes 1, 2, 3; the step to 4 resets it to
                // 1 and enters the next chunk. Likewise, in a run of 2 chunks the step of
                // chunkInRun to 3 moves on to the next row.
                if (++chunk.sampleInChunk > runs[chunk.stscRow].samplesPerChunk) {
                    chunk.sampleInChunk = 1;
                    ++chunk.chunk;
                    if (++chunk.chunkInRun > track.chunksInRun(chunk.stscRow)) {
                        ++chunk.stscRow;
                        chunk.chunkInRun = 1;
                    }
                }
                // The last sample of the last run can push the row past the end; leaving here
                // keeps the next pass from indexing runs out of range.
                if (chunk.stscRow >= runs.size())
                    break;
            }
            samples += track.getSampleCount();
            benchmark::DoNotOptimize(sum);
        }
    }
    state.counters["samples"] = static_cast<double>(samples);
}

// Every access unit handed out with its bytes, as the media server reads them.
void openAndReadEverySample(benchmark::State& state) {
    if (!haveInput(state))
        return;
    zelUInt64 samples = 0;
    for (auto _ : state) {
        bool ok = false;
        zelM4FFFile file(input(), zelM4FFFile::openExisting, ok);
        samples = 0;
        for (const zelM4FFFile::trackEntry& entry : file.getTrackList()) {
            // The reader holds a pointer to the file and is declared in the inner scope, so it is
            // destroyed first.
            zelM4FFTrackReader reader(&file, entry.trackId, ok);
            while (ok && !reader.isAtEnd()) {
                const zelUInt8* data = nullptr;
                zelUInt32 size = 0;
                zelUInt64 dts = 0, cts = 0;
                // Any other result ends this track only, and the next one is still read. The
                // counter therefore holds samples actually read, where the table walk adds up the
                // declared counts.
                if (reader.readNextSample(&data, &size, &dts, &cts, nullptr, nullptr) !=
                    zelM4FFReadOk)
                    break;
                benchmark::DoNotOptimize(data);
                ++samples;
            }
        }
    }
    state.counters["samples"] = static_cast<double>(samples);
}

// The peer: ffprobe listing every packet of the same file.
void ffprobeShowPackets(benchmark::State& state) {
    if (!haveInput(state))
        return;
    // The quotes keep a path with spaces in one piece for the shell. Output is discarded, but
    // ffprobe still formats it, and that is part of its time, as is starting the process.
    const std::string command = "ffprobe -v error -show_packets '" + input() + "' > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("ffprobe failed");
    }
}

BENCHMARK(openFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(openAndWalkSampleTables)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(openAndReadEverySample)->Unit(benchmark::kMillisecond)->UseRealTime();
// Wall time matters most here: ffprobe works in a child process, whose CPU time is not counted as
// this one's.
BENCHMARK(ffprobeShowPackets)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();

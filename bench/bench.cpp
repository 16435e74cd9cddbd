// Wallet generation against the bare curve library, and whole batches through the command.
//
// The figures that matter are ratios measured in this one run, on this machine's current load:
//   one worker      / bare library         (target >= 0.90)
//   generateRandomWallet / bare library    (a wallet costs at most 1.15 times the bare call)
//   whole batch, all workers, with files / (workers x bare library)   (target >= 0.85)
// and the peak resident memory of a process that stores 1,000,000 and 10,000,000 wallets, and
//   quillmere-check of the stored 1,000,000 / making them     (target <= 1.0)
//   export --json and --csv of a stored 1,000,000 / check of it, as rates   (target >= 0.8)
//   a batch of 1,000,000 accounts of a recovery phrase / a random batch of as many, all workers
//                                                             (target >= 0.90), in constant memory
// and Keccak-256 over 64-byte inputs in each variant (1, 4 and 8 lanes) on one thread, with the
// wide ones' ratios to one lane, and the widest on every hardware thread at once: the rates a
// vanity search is set against (--benchmark_filter=Keccak64 runs only these).
// and, alone with --vanity, the vanity search: addresses tried per second on one worker and on all
// of them against the Keccak over 64-byte inputs (the variant in use) on one thread and on all,
// against a random batch's wallets per second per worker, and a vanity batch's peak memory; the
// contract search (--nonce) against the wallet search (target >= 0.45) and a --pattern search
// against a --prefix one of as many fixed digits (target >= 0.95), and their batches' memory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <secp256k1.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bip39.h"
#include "commands.h"
#include "digest.h"
#include "ethereum.h"
#include "hmac.h"
#include "keccak.h"
#include "keccak_lanes.h"
#include "keystore.h"
#include "keystore_batch.h"
#include "phrase_wallets.h"
#include "platform.h"
#include "vanity.h"
#include "wallets.h"
#include "workers.h"

namespace {

constexpr std::int32_t kBatch = 64 * static_cast<std::int32_t>(kWalletChunkSize);

// The bare library's part of a wallet: the public key of a valid secret, serialized uncompressed.
bool bareKey(const secp256k1_context* context, const PrivateKey& key) {
    secp256k1_pubkey publicKey;
    std::uint8_t point[65];
    std::size_t size = sizeof point;
    if (!secp256k1_ec_pubkey_create(context, &publicKey, key.data())) return false;
    secp256k1_ec_pubkey_serialize(context, point, &size, &publicKey, SECP256K1_EC_UNCOMPRESSED);
    benchmark::DoNotOptimize(point);
    return true;
}

void BareLibrary(benchmark::State& state) {
    CurveContextResult made = newCurveContext();
    PrivateKey key{};
    key[31] = 1;
    key[0] = 0x4c;
    for (auto _ : state) {
        benchmark::DoNotOptimize(bareKey(made.context.get(), key));
        key[31]++;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BareLibrary)->Unit(benchmark::kMicrosecond);

// The two digests a wallet needs: of the 64-byte public key and of the 40 address digits.
void Keccak256Digests(benchmark::State& state) {
    std::uint8_t input[64] = {1, 2, 3};
    for (auto _ : state) {
        Hash256 first = keccak256({input, 64});
        Hash256 second = keccak256({first.data(), 40 > first.size() ? first.size() : 32});
        benchmark::DoNotOptimize(second);
        input[0]++;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Keccak256Digests);

// Keccak-256 over 64-byte inputs (public keys) in each variant, on one thread: the ceiling of a
// vanity search, whose rates are set against these. Batches of 512, as a search hashes its points.
constexpr std::size_t kKeccakBatch = 512;

void keccakLanes(benchmark::State& state, KeccakLanes lanes) {
    if (!keccakLanesSupported(lanes)) {
        state.SkipWithError("this processor lacks the variant");
        return;
    }
    std::vector<std::array<std::uint8_t, 64>> inputs(kKeccakBatch);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        for (std::size_t j = 0; j < 64; ++j) inputs[i][j] = static_cast<std::uint8_t>(i * 131 + j);
    }
    std::vector<Hash256> outputs(kKeccakBatch);
    for (auto _ : state) {
        benchmark::DoNotOptimize(keccak256Of64With(lanes, inputs, outputs));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kKeccakBatch));
}
void Keccak64OneLane(benchmark::State& state) { keccakLanes(state, KeccakLanes::One); }
void Keccak64FourLanes(benchmark::State& state) { keccakLanes(state, KeccakLanes::Four); }
void Keccak64EightLanes(benchmark::State& state) { keccakLanes(state, KeccakLanes::Eight); }
// The widest variant on every hardware thread at once: the rate is that of all of them together.
void Keccak64WidestAllThreads(benchmark::State& state) { keccakLanes(state, keccakLanesInUse()); }
BENCHMARK(Keccak64OneLane);
BENCHMARK(Keccak64FourLanes);
BENCHMARK(Keccak64EightLanes);
BENCHMARK(Keccak64WidestAllThreads)
    ->Threads(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())))
    ->UseRealTime();

void GenerateRandomWallet(benchmark::State& state) {
    for (auto _ : state) {
        WalletResult made = generateRandomWallet();
        benchmark::DoNotOptimize(made);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(GenerateRandomWallet)->Unit(benchmark::kMicrosecond);

void runBatches(benchmark::State& state, unsigned workers) {
    for (auto _ : state) {
        Error error = createSubWallets(
            kBatch,
            [](std::span<const WalletText> chunk) {
                benchmark::DoNotOptimize(chunk.data());
                return noError();
            },
            workers);
        if (error) state.SkipWithError(error.message.c_str());
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
void OneWorker(benchmark::State& state) { runBatches(state, 1); }
void AllWorkers(benchmark::State& state) { runBatches(state, 0); }
BENCHMARK(OneWorker)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(AllWorkers)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each benchmark's rate for the summary: the median of the repetitions when there are
// several (this machine is shared, and one slow repetition should not decide a ratio).
struct RateReporter : benchmark::ConsoleReporter {
    std::map<std::string, double> rates;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            auto found = run.counters.find("items_per_second");
            if (found == run.counters.end()) continue;
            bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (median || run.run_type == Run::RT_Iteration) {
                if (median || !medians.count(run.run_name.function_name)) {
                    rates[run.run_name.function_name] = found->second;
                }
                if (median) medians.insert(run.run_name.function_name);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::set<std::string> medians;
};

// Seconds the bare library takes for `count` public keys, on this thread.
double bareSeconds(std::int32_t count) {
    static CurveContextResult made = newCurveContext();
    PrivateKey key{};
    key[0] = 0x4c;
    auto start = std::chrono::steady_clock::now();
    for (std::int32_t i = 0; i < count; ++i) {
        key[31] = static_cast<std::uint8_t>(i);
        key[30] = static_cast<std::uint8_t>(i >> 8);
        if (!bareKey(made.context.get(), key)) return 0;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Rounds that alternate the bare library and one worker over the same number of keys, so that both
// sides of each ratio meet the same load; the median ratio is then little moved by a noisy
// neighbour, where two separate benchmarks seconds apart may see different machines.
double pairedOneWorkerRatio(int rounds) {
    using Clock = std::chrono::steady_clock;
    constexpr std::int32_t kKeys = 10 * static_cast<std::int32_t>(kWalletChunkSize);
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        double bare = bareSeconds(kKeys);
        Clock::time_point middle = Clock::now();
        Error error = createSubWallets(
            kKeys, [](std::span<const WalletText>) { return noError(); }, 1);
        if (error) return 0;
        Clock::time_point end = Clock::now();
        ratios.push_back(bare / std::chrono::duration<double>(end - middle).count());
    }
    std::sort(ratios.begin(), ratios.end());
    return ratios[ratios.size() / 2];
}

struct WholeBatch {
    double seconds = 0;
    long peakKilobytes = 0;
    bool ok = false;
    double cpuSeconds = 0;
    double checkSeconds = 0;  // quillmere-check on the stored pair, when asked for
    double checkCpuSeconds = 0;
    bool checkOk = false;
};

// A stored pair of `wallets` lines each, as a batch leaves them (the lines only need their sizes
// here, not real keys).
bool writeExistingPair(const std::string& dir, long wallets, bool keysAlone = false) {
    std::string addressLine = "0x" + std::string(40, 'a');
    std::string keyLine(64, 'b');
    for (const auto& [name, line] :
         {std::pair{"addresses.txt", addressLine}, std::pair{"privateKeys.txt", keyLine}}) {
        if (keysAlone && std::string(name) == "addresses.txt") continue;
        std::string path = dir + "/" + name;
        FILE* file = std::fopen(path.c_str(), "w");
        if (!file) return false;
        for (long i = 0; i < wallets; ++i) {
            if (i > 0) std::fputc('\n', file);
            std::fwrite(line.data(), 1, line.size(), file);
        }
        std::fclose(file);
        chmod(path.c_str(), 0600);
    }
    return true;
}

// Backups of `wallets` lines each, in one batch as a batch leaves them, flushed to the disk, so
// that the batch timed over them flushes only what it writes itself.
bool writeExistingBackups(const std::string& dir, long wallets) {
    std::string addressLine = "0x" + std::string(40, 'a') + "\n";
    std::string keyLine = std::string(64, 'b') + "\n";
    for (const auto& [name, line] : {std::pair{"addresses.txt-backup.txt", addressLine},
                                     std::pair{"privateKeys.txt-backup.txt", keyLine}}) {
        std::string path = dir + "/" + name;
        FILE* file = std::fopen(path.c_str(), "w");
        if (!file) return false;
        std::string block;
        for (int i = 0; i < 10000; ++i) block += line;
        for (long i = 0; i < wallets / 10000; ++i) std::fwrite(block.data(), 1, block.size(), file);
        bool flushed = std::fflush(file) == 0 && fsync(fileno(file)) == 0;
        std::fclose(file);
        if (!flushed) return false;
        chmod(path.c_str(), 0600);
    }
    return true;
}

// The seconds the digests of `bytes` of content take on this thread, as a batch makes them.
double digestSeconds(std::size_t bytes) {
    std::string block(1 << 20, 'a');
    ContentDigest digest;
    auto start = std::chrono::steady_clock::now();
    for (std::size_t done = 0; done < bytes; done += block.size()) {
        digest.add(std::string_view(block).substr(0, std::min(block.size(), bytes - done)));
    }
    Digest made = digest.finish();
    benchmark::DoNotOptimize(made);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double cpuSecondsOf(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs quillmere-check on `dir` (output to /dev/null) and gives its time, or a negative one when
// it did not pass, and the processor time it took.
double checkSeconds(const std::string& dir, double& cpuSeconds) {
    auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execl(QUILLMERE_CHECK_EXECUTABLE, "quillmere-check", dir.c_str(),
              static_cast<char*>(nullptr));
        _exit(4);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    cpuSeconds = cpuSecondsOf(usage);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

// A whole batch through the command, files included, in a process of its own so that its peak
// resident memory is its own; over a stored pair of `existing` wallets when that is not 0 (or over
// Runs `child` (which ends by exec or _exit) in a process of its own: its wall and processor time,
// its peak resident memory, and whether it ended with status 0.
WholeBatch timedProcess(const std::function<void()>& child) {
    auto start = std::chrono::steady_clock::now();
    pid_t process = fork();
    if (process == 0) {
        child();
        _exit(4);
    }
    int status = 0;
    rusage usage{};
    wait4(process, &status, 0, &usage);
    WholeBatch result;
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.peakKilobytes = usage.ru_maxrss;
    result.cpuSeconds = cpuSecondsOf(usage);
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

// their private keys alone, whose addresses the batch then makes again for the backup).
WholeBatch wholeBatch(const char* self, long count, bool check = false, long existing = 0,
                      bool keysAlone = false, long existingBackups = 0) {
    std::string dir = "/tmp/quillmere-bench-XXXXXX";
    if (!mkdtemp(dir.data())) return {};
    if (existing > 0 && !writeExistingPair(dir, existing, keysAlone)) return {};
    if (existingBackups > 0 && !writeExistingBackups(dir, existingBackups)) return {};
    std::string input = dir + "/input";
    FILE* file = std::fopen(input.c_str(), "w");
    std::fprintf(file, "%ld\n", count);
    std::fclose(file);
    WholeBatch result = timedProcess([&] {
        int in = open(input.c_str(), O_RDONLY);
        int null = open("/dev/null", O_WRONLY);
        dup2(in, 0);
        dup2(null, 1);
        if (chdir(dir.c_str()) != 0) _exit(3);
        execl(self, "quillmere_bench", "--store-batch", dir.c_str(), static_cast<char*>(nullptr));
    });
    if (check && result.ok) {
        result.checkSeconds = checkSeconds(dir, result.checkCpuSeconds);
        result.checkOk = result.checkSeconds >= 0;
    }
    std::filesystem::remove_all(dir);
    return result;
}

// The well-known development phrase: what a bench derives needs no secret.
const std::string kBenchPhrase = "test test test test test test test test test test test junk";

struct PhraseRounds {
    double ratio = 0;       // median of phrase rate / random rate, round by round
    double cpuRatio = 0;    // the same of processor time: random's / phrase's
    double phraseRate = 0;  // medians, wallets/s
    double randomRate = 0;
    bool ok = false;
};

// The processor time of this process so far, every thread's.
double processSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return cpuSecondsOf(usage);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Rounds that alternate a random batch and a batch of a phrase's accounts of `count` wallets each,
// on all workers, so that both sides of each ratio meet the same load. The phrase becomes its
// accounts inside each timed round, as it does once per batch in the program.
PhraseRounds pairedPhraseRatio(int rounds, std::int32_t count) {
    using Clock = std::chrono::steady_clock;
    auto seconds = [](Clock::time_point from) {
        return std::chrono::duration<double>(Clock::now() - from).count();
    };
    WalletSink discard = [](std::span<const WalletText> chunk) {
        benchmark::DoNotOptimize(chunk.data());
        return noError();
    };
    std::vector<double> ratios, cpuRatios, phraseRates, randomRates;
    for (int round = 0; round < rounds; ++round) {
        Clock::time_point start = Clock::now();
        double cpuStart = processSeconds();
        if (createSubWallets(count, discard)) return {};
        double random = count / seconds(start);
        double randomCpu = processSeconds() - cpuStart;

        start = Clock::now();
        cpuStart = processSeconds();
        RecoveryPhrase phrase{};
        PhraseAccounts accounts{};
        if (startSodium() || readRecoveryPhrase(kBenchPhrase, phrase) ||
            accountsOfPhrase(phrase, "", AccountPath::Standard, accounts) ||
            createPhraseWallets(accounts, 0, count, discard)) {
            return {};
        }
        double fromPhrase = count / seconds(start);
        cpuRatios.push_back(randomCpu / (processSeconds() - cpuStart));
        ratios.push_back(fromPhrase / random);
        phraseRates.push_back(fromPhrase);
        randomRates.push_back(random);
    }
    return {median(ratios), median(cpuRatios), median(phraseRates), median(randomRates), true};
}

// A build of the program run as a script runs it (`program` and `arguments`, nothing to read and
// its output discarded), in a process of its own: its time and peak resident memory.
WholeBatch timedProgram(const char* program, const std::vector<std::string>& arguments) {
    return timedProcess([&] {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        std::vector<char*> argv{const_cast<char*>("quillmere")};
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        execv(program, argv.data());
    });
}

// A batch between two timings of the bare library, so that both meet the same load: the batch, and
// the bare rate measured around it.
struct AroundBare {
    WholeBatch batch;
    double bareRate = 0;
};
AroundBare betweenBareTimings(const std::function<WholeBatch()>& run) {
    constexpr std::int32_t kReference = 20 * static_cast<std::int32_t>(kWalletChunkSize);
    double before = bareSeconds(kReference);
    WholeBatch batch = run();
    double after = bareSeconds(kReference);
    return {batch, 2 * kReference / (before + after)};
}

// A batch of `count` accounts of the bench phrase stored by the program itself, as a user runs
// it, in a process of its own: its time and peak resident memory.
WholeBatch storedPhraseBatch(long count) {
    std::string dir = "/tmp/quillmere-bench-XXXXXX";
    if (!mkdtemp(dir.data())) return {};
    std::string phraseFile = dir + "/phrase.txt";
    FILE* file = std::fopen(phraseFile.c_str(), "w");
    if (!file) return {};
    std::fprintf(file, "%s\n", kBenchPhrase.c_str());
    std::fclose(file);
    chmod(phraseFile.c_str(), 0600);
    WholeBatch result =
        timedProgram(QUILLMERE_EXECUTABLE,
                     {"create", std::to_string(count), "--mnemonic", phraseFile, "--dir", dir});
    std::filesystem::remove_all(dir);
    return result;
}

// `addresses COUNT --mnemonic F` against `create COUNT --mnemonic F`, as a script runs them, in
// paired rounds whose order alternates, so that both sides of each ratio meet the same load: the
// list on every core must keep up with the batch that also stores its keys.
int addressesReport() {
    constexpr long kCount = 1000000L;
    std::string dir = "/tmp/quillmere-bench-XXXXXX";
    if (!mkdtemp(dir.data())) return 1;
    std::string phraseFile = dir + "/phrase.txt";
    FILE* file = std::fopen(phraseFile.c_str(), "w");
    if (!file) return 1;
    std::fprintf(file, "%s\n", kBenchPhrase.c_str());
    std::fclose(file);
    chmod(phraseFile.c_str(), 0600);
    std::vector<double> ratios, listRates, storeRates;
    bool ok = true;
    for (int round = 0; round < 3; ++round) {
        double seconds[2] = {0, 0};
        for (int which = 0; which < 2; ++which) {
            bool list = (which + round) % 2 == 0;
            WholeBatch run =
                list ? timedProgram(QUILLMERE_EXECUTABLE,
                                    {"addresses", std::to_string(kCount), "--mnemonic", phraseFile})
                     : storedPhraseBatch(kCount);
            ok = ok && run.ok;
            seconds[list ? 0 : 1] = run.seconds;
        }
        listRates.push_back(kCount / seconds[0]);
        storeRates.push_back(kCount / seconds[1]);
        ratios.push_back(seconds[1] / seconds[0]);
    }
    std::filesystem::remove_all(dir);
    std::printf(
        "addresses %ld --mnemonic: %s %10.0f addresses/s; create %ld --mnemonic: %10.0f "
        "wallets/s; median ratio %.3f over 3 paired rounds (target >= 0.8)\n",
        kCount, ok ? "ok" : "FAILED", median(listRates), kCount, median(storeRates),
        median(ratios));
    return ok ? 0 : 1;
}

// A random batch of `count` stored by a build of the program, `create COUNT --dir DIR` as a script
// runs it, in a process of its own.
WholeBatch programBatch(const char* program, long count) {
    std::string dir = "/tmp/quillmere-bench-XXXXXX";
    if (!mkdtemp(dir.data())) return {};
    WholeBatch result = timedProgram(program, {"create", std::to_string(count), "--dir", dir});
    std::filesystem::remove_all(dir);
    return result;
}

struct LinkRounds {
    double staticRatio = 0;  // medians of a batch's rate / (workers x the bare rate around it)
    double dynamicRatio = 0;
    double staticOverDynamic = 0;  // median, round by round
    bool ok = true;
};

// Rounds that store a batch with the program linked statically, as the release's, and with the
// program as this build links it, each between two timings of the bare library under the same
// load.
LinkRounds pairedLinkRatio(int rounds, long count, unsigned workers) {
    std::vector<double> statics, dynamics, ratios;
    LinkRounds result;
    for (int round = 0; round < rounds; ++round) {
        double rates[2];
        for (int which = 0; which < 2; ++which) {
            // The order alternates, so that neither side always runs first.
            bool isStatic = (which + round) % 2 == 0;
            AroundBare timed = betweenBareTimings([&] {
                return programBatch(isStatic ? QUILLMERE_STATIC_EXECUTABLE : QUILLMERE_EXECUTABLE,
                                    count);
            });
            result.ok = result.ok && timed.batch.ok;
            double rate = static_cast<double>(count) / timed.batch.seconds;
            (isStatic ? statics : dynamics).push_back(rate / (workers * timed.bareRate));
            rates[isStatic ? 0 : 1] = rate;
        }
        ratios.push_back(rates[0] / rates[1]);
    }
    result.staticRatio = median(statics);
    result.dynamicRatio = median(dynamics);
    result.staticOverDynamic = median(ratios);
    return result;
}

// The Keccak variants' rates, and each wide one's against the one-lane variant.
void printKeccakLanes(std::map<std::string, double>& rates, unsigned workers) {
    if (!rates.count("Keccak64OneLane")) return;
    double one = rates["Keccak64OneLane"];
    std::printf("\nkeccak-256 of 64-byte inputs, one thread: 1 lane %12.0f hashes/s\n", one);
    for (auto [name, lanes] :
         {std::pair{"Keccak64FourLanes", 4}, std::pair{"Keccak64EightLanes", 8}}) {
        if (rates.count(name) && rates[name] > 0) {
            std::printf(
                "keccak-256 of 64-byte inputs, one thread: %d lanes %11.0f hashes/s, ratio "
                "%.2f of 1 lane\n",
                lanes, rates[name], rates[name] / one);
        } else {
            std::printf(
                "keccak-256 of 64-byte inputs, one thread: %d lanes: not on this processor\n",
                lanes);
        }
    }
    if (rates.count("Keccak64WidestAllThreads")) {
        std::printf(
            "keccak-256 of 64-byte inputs, %d lanes on all %u hardware threads: %.0f "
            "hashes/s\n",
            static_cast<int>(keccakLanesInUse()), workers, rates["Keccak64WidestAllThreads"]);
    }
}

// 64-byte Keccak-256 inputs hashed per second on each of `threads` threads at once, in calls of
// 48 inputs as the search makes them, for about `seconds`: the sum over the threads.
double keccakOf64Rate(unsigned threads, double seconds) {
    std::vector<double> rates(threads);
    std::vector<std::thread> running;
    for (unsigned t = 0; t < threads; ++t) {
        running.emplace_back([&, t] {
            std::vector<std::array<std::uint8_t, 64>> inputs(48);
            std::vector<Hash256> outputs(48);
            for (std::size_t i = 0; i < inputs.size(); ++i) inputs[i].fill(std::uint8_t(i + t));
            auto start = std::chrono::steady_clock::now();
            std::uint64_t hashed = 0;
            double elapsed = 0;
            do {
                for (int round = 0; round < 64; ++round) {
                    keccak256Of64(inputs, outputs);
                    inputs[0][0] = outputs[47][0];  // each call depends on the last
                }
                hashed += 64 * inputs.size();
                elapsed =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            } while (elapsed < seconds);
            rates[t] = static_cast<double>(hashed) / elapsed;
        });
    }
    for (std::thread& thread : running) thread.join();
    double sum = 0;
    for (double rate : rates) sum += rate;
    return sum;
}

// Addresses the vanity search tries per second on `workers` workers (0: all), for about
// `seconds`, looking for patterns it will not find. (none of which it will find).
double vanityRateOf(const VanityPatterns& patterns, unsigned workers, double seconds) {
    VanitySearch search;
    search.patterns = &patterns;
    search.count = 1;
    search.workers = workers;
    auto start = std::chrono::steady_clock::now();
    search.stop = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >=
               seconds;
    };
    VanityOutcome outcome;
    Error error = searchVanity(
        search, [](std::span<const WalletText>) { return noError(); }, outcome);
    if (error) std::printf("vanity search FAILED: %s\n", error.message.c_str());
    return static_cast<double>(outcome.tried) / outcome.seconds;
}

// The same for a 16-digit prefix.
double vanityRate(unsigned workers, double seconds) {
    VanityPatternsResult patterns = parseVanityPatterns({"0123456789abcdef"}, {}, false);
    return vanityRateOf(patterns.patterns, workers, seconds);
}

// A random batch's wallets per second on one worker.
double randomWalletRate(std::int32_t count) {
    auto start = std::chrono::steady_clock::now();
    Error error = createSubWallets(
        count, [](std::span<const WalletText>) { return noError(); }, 1);
    if (error) return 0;
    return count / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A vanity batch stored by the program, as a user runs it: its time and peak memory.
WholeBatch vanityBatch(long count, const std::string& prefix,
                       const std::vector<std::string>& more = {}) {
    std::string dir = "/tmp/quillmere-bench-XXXXXX";
    if (!mkdtemp(dir.data())) return {};
    std::vector<std::string> arguments = {
        "create", std::to_string(count), "--prefix", prefix, "--dir", dir};
    arguments.insert(arguments.end(), more.begin(), more.end());
    WholeBatch batch = timedProgram(QUILLMERE_EXECUTABLE, arguments);
    std::filesystem::remove_all(dir);
    return batch;
}

// The contract search (a second Keccak a candidate) against the wallet search, and a --pattern
// search against a --prefix search of as many fixed digits, all workers, each pair timed round
// by round side by side so that both meet the same load: the median ratios.
void contractAndPatternReport(unsigned workers) {
    VanityPatterns wallet = parseVanityPatterns({"0123456789abcdef"}, {}, false).patterns;
    VanityPatterns contract = wallet;
    contract.nonce = 0;
    VanityPatterns pattern = parseVanityPatterns({}, {}, {"....0123456789abcdef"}, false).patterns;
    std::vector<double> contractRatios, patternRatios;
    double walletRate = 0, contractRate = 0, patternRate = 0;
    for (int round = 0; round < 5; ++round) {
        walletRate = vanityRateOf(wallet, 0, 1.5);
        contractRate = vanityRateOf(contract, 0, 1.5);
        patternRate = vanityRateOf(pattern, 0, 1.5);
        contractRatios.push_back(contractRate / walletRate);
        patternRatios.push_back(patternRate / walletRate);
    }
    std::printf(
        "contract search (--nonce 0), all %u workers: %12.0f addresses/s, wallet search "
        "%12.0f; median ratio %.3f over 5 paired rounds (target >= 0.45)\n",
        workers, contractRate, walletRate, median(contractRatios));
    std::printf(
        "--pattern ....0123456789abcdef: %12.0f addresses/s against --prefix 0123456789abcdef; "
        "median ratio %.3f over 5 paired rounds (target >= 0.95)\n",
        patternRate, median(patternRatios));
    for (auto [count, more] : {std::pair<long, std::vector<std::string>>{10, {"--nonce", "0"}},
                               {2000, {"--nonce", "4294967295"}},
                               {2000, {"--pattern", "..1"}}}) {
        WholeBatch batch = vanityBatch(count, "0", more);
        std::printf(
            "vanity batch of %5ld --prefix 0 %s %-10s: %s %.2f s, peak RSS %.1f MB "
            "(target < 16)\n",
            count, more[0].c_str(), more[1].c_str(), batch.ok ? "ok" : "FAILED", batch.seconds,
            batch.peakKilobytes / 1024.0);
    }
}

int vanityReport() {
    unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    const char* variant = keccakLanesInUse() == KeccakLanes::Eight  ? "8 lanes"
                          : keccakLanesInUse() == KeccakLanes::Four ? "4 lanes"
                                                                    : "scalar";
    // Each side of a ratio timed next to the other, so that both meet the same load.
    double keccakOne = keccakOf64Rate(1, 2.0);
    double vanityOne = vanityRate(1, 3.0);
    double randomOne = randomWalletRate(20000);
    double keccakAll = keccakOf64Rate(workers, 2.0);
    double vanityAll = vanityRate(0, 3.0);
    std::printf("\nvanity search, Keccak over 64-byte inputs: %s; workers (hardware threads): %u\n",
                variant, workers);
    std::printf("Keccak-256 of 64 bytes, one thread:   %12.0f /s\n", keccakOne);
    std::printf(
        "vanity, one worker:                    %12.0f addresses/s, ratio %.3f of the "
        "Keccak on one thread (target >= 0.55 with 8 lanes, 0.70 with 4, 0.80 scalar)\n",
        vanityOne, vanityOne / keccakOne);
    std::printf(
        "random batch, one worker:              %12.0f wallets/s; vanity tries %.1f "
        "addresses for each of its wallets\n",
        randomOne, vanityOne / randomOne);
    std::printf("Keccak-256 of 64 bytes, all threads:  %12.0f /s\n", keccakAll);
    std::printf(
        "vanity, all workers:                   %12.0f addresses/s, ratio %.3f of the "
        "Keccak on all threads (target >= 0.5)\n",
        vanityAll, vanityAll / keccakAll);
    // The narrower variants a processor without AVX-512 or AVX2 would use, each against its own
    // Keccak rate: a search that keeps up with the widest may still fall behind a narrower one.
    const KeccakLanes widest = keccakLanesInUse();
    for (auto [lanes, target] :
         {std::pair{KeccakLanes::Four, 0.70}, std::pair{KeccakLanes::One, 0.80}}) {
        if (lanes == widest || !forceKeccakLanes(lanes)) continue;
        double keccak = keccakOf64Rate(1, 2.0);
        double vanity = vanityRate(1, 3.0);
        std::printf(
            "forced %d lane(s): Keccak one thread %12.0f /s, vanity one worker %12.0f "
            "addresses/s, ratio %.3f (target >= %.2f)\n",
            static_cast<int>(lanes), keccak, vanity, vanity / keccak, target);
    }
    if (!forceKeccakLanes(widest)) std::printf("could not restore the widest Keccak\n");
    std::printf("expected time per wallet on all workers, case aside:");
    for (int digits = 4; digits <= 8; ++digits) {
        std::printf(" %d digits %.3g s;", digits, std::pow(16.0, digits) / vanityAll);
    }
    std::printf("\n");
    for (auto [count, prefix] : {std::pair<long, const char*>{10, "000"}, {20000, "0"}}) {
        WholeBatch batch = vanityBatch(count, prefix);
        std::printf(
            "vanity batch of %5ld --prefix %-3s: %s %.2f s, peak RSS %.1f MB "
            "(target < 16)\n",
            count, prefix, batch.ok ? "ok" : "FAILED", batch.seconds, batch.peakKilobytes / 1024.0);
    }
    contractAndPatternReport(workers);
    return 0;
}

// ---- Keystore batches ---------------------------------------------------------------------------
// A light keystore batch against the same number of plain files of the same size, created,
// written, synced and named through the same file calls with no cryptography, on every core: the
// file system is to be the limit (target >= 0.5). And check --keystore of that folder against
// quillmere-check over a pair of as many wallets (target >= 0.5), both deriving one public key a
// wallet on every core.

// Plain files as a keystore batch writes them: a hidden temporary name each, synced, the folder
// synced, then each file its own name without replacing anything, and the folder synced again.
double plainFilesSeconds(const std::string& dir, long count, std::size_t size) {
    std::string text(size, 'x');
    unsigned workers = hardwareWorkers();
    constexpr std::size_t kChunk = 64;
    auto start = std::chrono::steady_clock::now();
    ChunkPipeline pipeline;
    pipeline.chunks = (static_cast<std::size_t>(count) + kChunk - 1) / kChunk;
    pipeline.slots = slotsFor(workers);
    pipeline.finish = [](std::size_t, std::size_t) { return noError(); };
    pipeline.work = [&](unsigned, std::size_t chunk, std::size_t) -> Error {
        for (std::size_t i = chunk * kChunk;
             i < std::min<std::size_t>(static_cast<std::size_t>(count), (chunk + 1) * kChunk);
             ++i) {
            std::string path = dir + "/.plain-" + std::to_string(i) + ".new";
            platform::File file;
            if (Error error = platform::openFile(path, platform::OpenMode::CreateNew, 0600, file))
                return error;
            Error error = platform::writeAll(file, text);
            if (!error) error = platform::syncFile(file);
            (void)platform::closeFile(file);
            if (error) return error;
        }
        return noError();
    };
    if (runChunks(pipeline, workers) || platform::syncDirectory(dir)) return -1;
    for (long i = 0; i < count; ++i) {
        bool taken = false;
        std::string name = "/plain-" + std::to_string(i);
        if (platform::placeNewFile(dir + "/." + name.substr(1) + ".new", dir + name, taken))
            return -1;
    }
    if (platform::syncDirectory(dir)) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

WholeBatch runProgramTimed(const std::vector<std::string>& arguments) {
    return timedProcess([&] {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(QUILLMERE_EXECUTABLE, argv.data());
    });
}

int keystoreReport(long count) {
    std::string root = "/tmp/quillmere-bench-keystores-XXXXXX";
    if (!mkdtemp(root.data())) return 1;
    std::string keystores = root + "/k", plain = root + "/p", password = root + "/password";
    std::filesystem::create_directory(keystores);
    std::filesystem::create_directory(plain);
    FILE* file = std::fopen(password.c_str(), "w");
    std::fputs("bench password\n", file);
    std::fclose(file);
    chmod(password.c_str(), 0600);
    WholeBatch batch = runProgramTimed({"quillmere", "create", std::to_string(count), "--keystore",
                                        keystores, "--password-file", password, "--kdf", "light"});
    std::size_t size = 0;
    for (const auto& entry : std::filesystem::directory_iterator(keystores)) {
        size = entry.file_size();
        break;
    }
    double plainSeconds = plainFilesSeconds(plain, count, size);
    double keystoreRate = static_cast<double>(count) / batch.seconds;
    double plainRate = static_cast<double>(count) / plainSeconds;
    std::printf(
        "\nkeystore batch of %ld at --kdf light: %s %.2f s, %10.0f files/s; plain files of %zu "
        "bytes through the same calls: %s %.2f s, %10.0f files/s; ratio %.3f (target >= 0.5), "
        "peak RSS %.1f MB (target < 64 beyond the one scrypt's own)\n",
        count, batch.ok ? "ok" : "FAILED", batch.seconds, keystoreRate, size,
        plainSeconds > 0 ? "ok" : "FAILED", plainSeconds, plainRate, keystoreRate / plainRate,
        batch.peakKilobytes / 1024.0);
    // The first check meets the folder as the batch left it; a kernel that gives memory back
    // early may have dropped some of its files from memory by then (seen here: a fifth of them 20
    // s after they were written), and each then costs a read from the disk, where a pair's two
    // files are read ahead in large reads. The ratio is taken in rounds that check the folder and
    // a pair of as many one after the other, both in memory, so that each ratio meets one load.
    const std::vector<std::string> checkFolder = {"quillmere", "check",           "--keystore",
                                                  keystores,   "--password-file", password};
    WholeBatch checked = runProgramTimed(checkFolder);
    std::printf(
        "check --keystore of those %ld as the batch left them: %s %.2f s, peak RSS %.1f MB\n",
        count, checked.ok ? "ok" : "FAILED", checked.seconds, checked.peakKilobytes / 1024.0);
    std::string pairDir = root + "/pair";
    std::filesystem::create_directory(pairDir);
    bool ok = batch.ok && checked.ok &&
              runProgramTimed({"quillmere", "create", std::to_string(count), "--dir", pairDir}).ok;
    std::vector<double> ratios, folderSeconds, pairSeconds;
    for (int round = 0; round < 3 && ok; ++round) {
        WholeBatch folder = runProgramTimed(checkFolder);
        double cpu = 0;
        double pair = checkSeconds(pairDir, cpu);
        ok = folder.ok && pair > 0;
        folderSeconds.push_back(folder.seconds);
        pairSeconds.push_back(pair);
        ratios.push_back(pair / folder.seconds);
    }
    if (ok) {
        std::printf(
            "check --keystore of those %ld in memory: %.2f s, %10.0f files/s; quillmere-check of a "
            "pair of as many: %.2f s, %10.0f wallets/s (medians of 3 rounds); ratio %.3f (median; "
            "target >= 0.5)\n",
            count, median(folderSeconds), static_cast<double>(count) / median(folderSeconds),
            median(pairSeconds), static_cast<double>(count) / median(pairSeconds), median(ratios));
    } else {
        std::printf("check --keystore rounds: FAILED\n");
    }
    std::filesystem::remove_all(root);
    return ok ? 0 : 1;
}

}  // namespace

// export --json and --csv of a stored pair of 1,000,000 against check of the same pair, in rounds
// that run the three one after another so that each ratio meets one load; the median ratios of
// the rates (the proof is the work, the writing must not double it), and the export's peak memory.
void printExportRates() {
    std::string dir = "/tmp/quillmere-bench-XXXXXX";
    if (!mkdtemp(dir.data())) return;
    WholeBatch made = timedProgram(QUILLMERE_EXECUTABLE, {"create", "1000000", "--dir", dir});
    std::vector<double> jsonRatios, csvRatios;
    bool ok = made.ok;
    long peakKilobytes = 0;
    for (int round = 0; round < 3 && ok; ++round) {
        WholeBatch check = timedProgram(QUILLMERE_EXECUTABLE, {"check", dir});
        WholeBatch json =
            timedProgram(QUILLMERE_EXECUTABLE, {"export", dir, "--json", dir + "/out.json"});
        WholeBatch csv =
            timedProgram(QUILLMERE_EXECUTABLE, {"export", dir, "--csv", dir + "/out.csv"});
        std::filesystem::remove(dir + "/out.json");
        std::filesystem::remove(dir + "/out.csv");
        ok = check.ok && json.ok && csv.ok;
        peakKilobytes = std::max({peakKilobytes, json.peakKilobytes, csv.peakKilobytes});
        jsonRatios.push_back(check.seconds / json.seconds);
        csvRatios.push_back(check.seconds / csv.seconds);
        std::printf(
            "export of a stored pair of 1000000: check %.2f s, --json %.2f s, --csv %.2f s\n",
            check.seconds, json.seconds, csv.seconds);
    }
    std::filesystem::remove_all(dir);
    if (!ok) {
        std::printf("export of a stored pair of 1000000: FAILED\n");
        return;
    }
    std::sort(jsonRatios.begin(), jsonRatios.end());
    std::sort(csvRatios.begin(), csvRatios.end());
    std::printf(
        "export rate / check rate over a pair of 1000000: --json median %.3f, --csv median %.3f "
        "over 3 rounds (target >= 0.8); peak RSS of an export %.1f MB (constant in the pair's "
        "size)\n",
        jsonRatios[1], csvRatios[1], peakKilobytes / 1024.0);
}

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--vanity") return vanityReport();
    if (argc == 2 && std::string(argv[1]) == "--export") {
        printExportRates();
        return 0;
    }
    if (argc == 2 && std::string(argv[1]) == "--addresses") return addressesReport();
    // The keystore figures alone: `quillmere_bench --keystore [COUNT]` (100000 unless given).
    if ((argc == 2 || argc == 3) && std::string(argv[1]) == "--keystore") {
        return keystoreReport(argc == 3 ? std::atol(argv[2]) : 100000L);
    }
    if (argc == 3 && std::string(argv[1]) == "--store-batch") {
        std::string dir = argv[2];
        createWalletsIn([&] { return dir; });
        return 0;
    }
    // Five interleaved repetitions unless told otherwise on the command line.
    std::vector<char*> arguments(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=5";
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string aggregates = "--benchmark_report_aggregates_only=true";
    arguments.insert(arguments.begin() + 1,
                     {repetitions.data(), interleave.data(), aggregates.data()});
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    printKeccakLanes(reporter.rates, workers);
    // The figures below are ratios to the bare library's rate: left out with it by a filter.
    if (!reporter.rates.count("BareLibrary")) return 0;
    double bare = reporter.rates["BareLibrary"];
    double single = reporter.rates["GenerateRandomWallet"];
    double one = reporter.rates["OneWorker"];
    double all = reporter.rates["AllWorkers"];
    std::printf("\nworkers (hardware threads): %u\n", workers);
    std::printf("bare library:          %10.0f keys/s\n", bare);
    std::printf("generateRandomWallet:  %10.0f wallets/s  cost ratio %.3f (target <= 1.15)\n",
                single, bare / single);
    std::printf("one worker:            %10.0f wallets/s  ratio %.3f (target >= 0.90)\n", one,
                one / bare);
    std::printf(
        "one worker, paired rounds with the bare library: median ratio %.3f "
        "(target >= 0.90)\n",
        pairedOneWorkerRatio(15));
    std::printf("all workers:           %10.0f wallets/s  ratio %.3f of workers x bare\n", all,
                all / (workers * bare));
    double millionSeconds = 0;
    double millionCpuSeconds = 0;
    for (long count : {1000000L, 10000000L}) {
        AroundBare timed = betweenBareTimings([&] { return wholeBatch("/proc/self/exe", count); });
        const WholeBatch& batch = timed.batch;
        double rate = static_cast<double>(count) / batch.seconds;
        if (count == 1000000L) {
            millionSeconds = batch.seconds;
            millionCpuSeconds = batch.cpuSeconds;
        }
        std::printf(
            "whole batch of %8ld with files: %s %.2f s, %10.0f wallets/s, ratio %.3f of workers x "
            "the bare rate measured around it (target >= 0.85), peak RSS %.1f MB (target < 64)\n",
            count, batch.ok ? "ok" : "FAILED", batch.seconds, rate,
            rate / (workers * timed.bareRate), batch.peakKilobytes / 1024.0);
    }
    // The release links the program statically, glibc included: what that does to its speed.
    LinkRounds link = pairedLinkRatio(3, 1000000L, workers);
    std::printf(
        "whole batch of 1000000 by the program linked statically (as released): ratio %.3f of "
        "workers x the bare rate; linked as this build links it: ratio %.3f; static / this build: "
        "median %.3f over 3 paired rounds %s\n",
        link.staticRatio, link.dynamicRatio, link.staticOverDynamic, link.ok ? "ok" : "FAILED");
    // Rounds that make 1,000,000 wallets and at once check them, so that both sides of each ratio
    // meet the same load; the median ratio.
    std::vector<double> checkRatios;
    std::vector<double> checkCpuRatios;
    bool checksOk = true;
    for (int round = 0; round < 3; ++round) {
        WholeBatch made = wholeBatch("/proc/self/exe", 1000000L, true);
        checksOk = checksOk && made.ok && made.checkOk;
        checkRatios.push_back(made.checkSeconds / made.seconds);
        checkCpuRatios.push_back(made.checkCpuSeconds / made.cpuSeconds);
        std::printf(
            "check of a stored pair of 1000000: %s %.2f s (%.2f s of processor time), making it "
            "%.2f s (%.2f s)\n",
            made.ok && made.checkOk ? "ok" : "FAILED", made.checkSeconds, made.checkCpuSeconds,
            made.seconds, made.cpuSeconds);
    }
    std::sort(checkRatios.begin(), checkRatios.end());
    std::sort(checkCpuRatios.begin(), checkCpuRatios.end());
    std::printf(
        "check of a stored pair / making it: median ratio %.3f over 3 rounds %s (target <= 1.0); "
        "of processor time %.3f\n",
        checkRatios[1], checksOk ? "ok" : "FAILED", checkCpuRatios[1]);
    printExportRates();
    // Storing over a large pair: its old files are copied into the backups through a fixed buffer.
    WholeBatch over = wholeBatch("/proc/self/exe", 1000000L, false, 10000000L);
    std::printf(
        "batch of  1000000 over a stored pair of 10000000: %s %.2f s, peak RSS %.1f MB "
        "(target < 64)\n",
        over.ok ? "ok" : "FAILED", over.seconds, over.peakKilobytes / 1024.0);
    // A lone privateKeys.txt: its addresses are derived again for the backup, on every core.
    WholeBatch pair = wholeBatch("/proc/self/exe", 1L, false, 1000000L);
    WholeBatch lone = wholeBatch("/proc/self/exe", 1L, false, 1000000L, true);
    double derived = 1000000.0 / (lone.seconds - pair.seconds);
    std::printf(
        "batch of 1 over a pair of 1000000: %s %.2f s; over its private keys alone: %s %.2f s, "
        "peak RSS %.1f MB; the addresses made again at %.0f wallets/s, ratio %.3f of all "
        "workers\n",
        pair.ok ? "ok" : "FAILED", pair.seconds, lone.ok ? "ok" : "FAILED", lone.seconds,
        lone.peakKilobytes / 1024.0, derived, derived / all);
    // Before a batch the backups are paired by their lines, every byte of them read: over backups
    // of 10,000,000 wallets (1.08 GB), just written, so in the page cache.
    WholeBatch overBackups = wholeBatch("/proc/self/exe", 1L, false, 1L, false, 10000000L);
    std::printf(
        "batch of 1 over backups of 10000000: %s %.2f s (target < 1 s on a warm cache), peak RSS "
        "%.1f MB\n",
        overBackups.ok ? "ok" : "FAILED", overBackups.seconds, overBackups.peakKilobytes / 1024.0);
    // What the digests in the commit record cost: the new files of a batch of 1,000,000 as they are
    // written, and the old pair of as many as it is backed up, hashed on one thread, against the
    // time of the batch.
    constexpr std::size_t kPairBytes =
        1000000 * (kAddressTextLength + kPrivateKeyTextLength + 2) - 2;
    WholeBatch overMillion = wholeBatch("/proc/self/exe", 1000000L, false, 1000000L);
    double newFiles = digestSeconds(kPairBytes);
    double bothPairs = digestSeconds(2 * kPairBytes);
    std::printf(
        "digests of a batch of 1000000: %.3f s against %.2f s, ratio %.4f (target <= 0.02), of its "
        "processor time %.4f; over a pair of 1000000: %.3f s against %.2f s (%s), ratio %.4f\n",
        newFiles, millionSeconds, newFiles / millionSeconds, newFiles / millionCpuSeconds,
        bothPairs, overMillion.seconds, overMillion.ok ? "ok" : "FAILED",
        bothPairs / overMillion.seconds);
    // A recovery phrase's accounts against random keys: the same pool, one HMAC and one addition
    // more a wallet.
    PhraseRounds phrase = pairedPhraseRatio(3, 1000000);
    std::printf(
        "phrase batch of 1000000, all workers: %s %10.0f wallets/s, a random batch %10.0f "
        "wallets/s: median ratio %.3f over 3 paired rounds (target >= 0.90); of processor time "
        "%.3f\n",
        phrase.ok ? "ok" : "FAILED", phrase.phraseRate, phrase.randomRate, phrase.ratio,
        phrase.cpuRatio);
    WholeBatch phraseStored = storedPhraseBatch(1000000L);
    WholeBatch randomStored = wholeBatch("/proc/self/exe", 1000000L);
    std::printf(
        "phrase batch of 1000000 stored with files: %s %.2f s, peak RSS %.1f MB; a random batch "
        "of as many: %s %.2f s, peak RSS %.1f MB (target: the same memory, < 64 MB)\n",
        phraseStored.ok ? "ok" : "FAILED", phraseStored.seconds,
        phraseStored.peakKilobytes / 1024.0, randomStored.ok ? "ok" : "FAILED",
        randomStored.seconds, randomStored.peakKilobytes / 1024.0);
    (void)addressesReport();
    int keystores = keystoreReport(100000L);
    return vanityReport() | keystores;
}

# The front door: `make` builds, `make run` starts the program, `make test` runs every test (also
# under AddressSanitizer and UndefinedBehaviorSanitizer), `make bench` measures, `make install`
# installs, `make dist` builds the release.
BUILD      := build
ASAN_BUILD := build-asan
TSAN_BUILD := build-tsan
BENCH_BUILD := build-bench
JOBS       ?= $(shell nproc)

.PHONY: all build deps run test test-release test-sanitize test-threads bench format clean dist \
	dist-check fuzz-store install

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

deps:
	@scripts/install-deps

# The program alone, so that it starts as soon as it is built; the tests build under `make test`.
run: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS) --target quillmere
	./$(BUILD)/quillmere

# quillmere and quillmere-check into $(PREFIX)/bin, their manual pages into
# $(PREFIX)/share/man/man1, all under $(DESTDIR) when it is given (a package's staging root).
PREFIX ?= /usr/local
install: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS) --target quillmere quillmere-check quillmere-man
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)" --component quillmere

test: deps
	$(MAKE) test-release
	$(MAKE) test-sanitize
	$(MAKE) test-threads

test-release: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-sanitize:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQUILLMERE_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# The worker pool and the batches (random, of a recovery phrase and of keystores) and checks built
# on it, and the vanity search's own threads, under ThreadSanitizer.
test-threads:
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQUILLMERE_SANITIZE_THREAD=ON
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target workers_test wallets_test check_test derivation_test \
	    phrase_wallets_test vanity_test keystore_batch_test
	ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS) \
	    -R '^((RunChunks|CreateSubWallets|CheckPair|DeriveAddressLines|PhraseWallets|SearchVanity)\.|KeystoreBatch\.EveryFile)'

# The store's sequence tester: SEQUENCES random sequences of batches, crashes and what a user does
# in between, from SEED (the same seed gives the same sequences); a finding prints its seed, its
# number (QUILLMERE_SEQUENCE=N runs it alone) and its steps.
SEQUENCES ?= 50
SEED      ?= 1
STEPS     ?= 10

fuzz-store:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS) --target quillmere store_sequences_test
	QUILLMERE_SEQUENCES=$(SEQUENCES) QUILLMERE_SEED=$(SEED) QUILLMERE_STEPS=$(STEPS) \
	    $(BUILD)/tests/store_sequences_test

bench: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DQUILLMERE_BENCH=ON -DQUILLMERE_TESTS=OFF
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	$(BENCH_BUILD)/bench/quillmere_bench

format:
	clang-format -i $$(git ls-files "src/*.h" "src/*.cpp" "src/*.c" "tests/*.h" "tests/*.cpp" "bench/*.cpp")

# The build folders, unless one holds a wallet file (the pair of `make run` lies in build/): then
# nothing is deleted, and scripts/clean names the files and where to move them.
clean:
	@scripts/clean $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(BENCH_BUILD) $(WINDOWS_BUILD) $(AARCH64_BUILD)

# ---- Windows ------------------------------------------------------------------------------------
# `make windows` cross-compiles build-windows/quillmere.exe with MinGW-w64 (one file, no DLLs of its
# own), and quillmere-check.exe beside it; `make test-windows` installs what is missing, then runs
# the unit tests and the end-to-end test of the Windows build under wine.
WINDOWS_BUILD := build-windows

.PHONY: windows test-windows

windows:
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	    -DCMAKE_BUILD_TYPE=Release -DQUILLMERE_TESTS=OFF
	cmake --build $(WINDOWS_BUILD) -j $(JOBS) --target quillmere quillmere-check

test-windows:
	BUILD=$(WINDOWS_BUILD) JOBS=$(JOBS) scripts/test-windows

# ---- ARM64 Linux --------------------------------------------------------------------------------
# `make test-aarch64` installs what is missing, cross-builds for 64-bit ARM Linux (statically linked,
# as the release's programs are) and runs the tests under qemu-user.
AARCH64_BUILD := build-aarch64

.PHONY: test-aarch64

test-aarch64:
	BUILD=$(AARCH64_BUILD) JOBS=$(JOBS) scripts/test-aarch64

# ---- Release ------------------------------------------------------------------------------------
# `make dist` builds the release archives, BUILDINFO and SHA256SUMS into dist/ from a fresh clone of
# the current commit; `make dist-check` builds them twice, in two clones that differ in path and
# umask, fails unless the bytes are the same, and starts the programs from the archives.

dist:
	JOBS=$(JOBS) scripts/dist

dist-check:
	JOBS=$(JOBS) scripts/dist-check

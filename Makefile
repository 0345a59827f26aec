# The two commands of the README: `make run` and `make test`. Both install what is missing.
BUILD_DIR ?= build
SANITIZE_DIR ?= build-sanitize
TSAN_DIR ?= build-tsan
AUDIENCE_SANITIZE_DIR ?= build-sanitize-audience
JOBS ?= $(shell nproc)
GENERATOR := -G Ninja
# Line tables only: stack traces keep their files and lines, and the build takes about a quarter
# less time than with full debug information.
BUILD_TYPE := -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
# Compiler cache entries keyed by paths relative to the checkout, so that a fresh clone reuses them.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: all deps configure build run test test-main test-browser test-sanitize sanitize-build audience-sanitize-build stress stress-main tsan bench fuzz clean

all: build

deps:
	@tools/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) $(GENERATOR) $(BUILD_TYPE) >/dev/null

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Starts the application; without a display it runs on Qt's offscreen platform.
run: build
	$(BUILD_DIR)/BrindleCue/brindlecue

# Every suite: the main build (unit, loopback network, Qt offscreen, fuzz corpus replays), the
# audience page in Chromium, then the shared module again under AddressSanitizer and
# UndefinedBehaviorSanitizer with libFuzzer.
test: test-main test-browser test-sanitize

test-main: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) --timeout 300

# The audience page in headless Chromium against the real server (tests/browser).
test-browser: build
	@tools/browser-tests $(BUILD_DIR)

test-sanitize: sanitize-build
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(SANITIZE_DIR) --output-on-failure -j $(JOBS) --timeout 600

sanitize-build: deps
	@cmake -S . -B $(SANITIZE_DIR) $(GENERATOR) $(BUILD_TYPE) \
	  -DCMAKE_CXX_COMPILER=clang++-14 -DBRINDLECUE_BUILD_APP=OFF -DBRINDLECUE_BUILD_BENCH=OFF \
	  -DBRINDLECUE_SANITIZE=ON -DBRINDLECUE_FUZZ=ON >/dev/null
	cmake --build $(SANITIZE_DIR) -j $(JOBS)

# The audience components with Qt, under AddressSanitizer and UndefinedBehaviorSanitizer: only
# the suite that destroys them with work in flight on the other threads, for `make stress`.
audience-sanitize-build: deps
	@cmake -S . -B $(AUDIENCE_SANITIZE_DIR) $(GENERATOR) $(BUILD_TYPE) -DBRINDLECUE_BUILD_BENCH=OFF \
	  -DBRINDLECUE_SANITIZE_AUDIENCE=ON >/dev/null
	cmake --build $(AUDIENCE_SANITIZE_DIR) -j $(JOBS) --target BrindleCueAudienceTeardownTests

# Not part of `make test`; run both before closing any change to threads or asynchronous code.
# stress: the TetherKit suites of the sanitizer build and the audience teardown suite of the
# audience sanitizer build, each test several times, many at once, while busy loops keep every
# core occupied; between the two, three rounds of the link's suites at 16 at once beside the
# same loops (tools/stress says how to tune it).
stress: sanitize-build audience-sanitize-build
	tools/stress $(SANITIZE_DIR) $(AUDIENCE_SANITIZE_DIR)

# stress-main: every suite of the main build the same way (Qt offscreen, Xvfb, loopback network),
# 3 runs of each test unless STRESS_REPEAT says otherwise; the link rounds, which are there for
# LeakSanitizer, only in `make stress`.
stress-main: build
	STRESS_LABELS= STRESS_REPEAT=$${STRESS_REPEAT:-3} STRESS_LINK_ROUNDS=$${STRESS_LINK_ROUNDS:-0} \
	  tools/stress $(BUILD_DIR)

# tsan: the TetherKit suites under ThreadSanitizer, in a build of their own.
tsan: deps
	@cmake -S . -B $(TSAN_DIR) $(GENERATOR) $(BUILD_TYPE) \
	  -DCMAKE_CXX_COMPILER=clang++-14 -DBRINDLECUE_BUILD_APP=OFF -DBRINDLECUE_BUILD_BENCH=OFF \
	  -DBRINDLECUE_TSAN=ON >/dev/null
	cmake --build $(TSAN_DIR) -j $(JOBS)
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tools/tsan.supp" \
	  ctest --test-dir $(TSAN_DIR) -L 'unit|network' --output-on-failure -j $(JOBS) --timeout 900

# Figures only; nothing here fails on a time.
bench: build
	@for b in $(BUILD_DIR)/bench/*Bench; do echo "== $$b"; $$b; done
	@bench/audience-load.sh $(BUILD_DIR)

# Runs each fuzz target for FUZZ_SECONDS (libFuzzer, sanitizer build).
FUZZ_SECONDS ?= 60
fuzz: test-sanitize
	@for f in $(SANITIZE_DIR)/fuzz/*Fuzz; do n=$$(basename $$f Fuzz); mkdir -p $(SANITIZE_DIR)/corpus/$$n; \
	  $$f -max_total_time=$(FUZZ_SECONDS) $(SANITIZE_DIR)/corpus/$$n fuzz/corpus/$$n; done

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(TSAN_DIR) $(AUDIENCE_SANITIZE_DIR)

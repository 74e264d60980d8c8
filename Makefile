# Orvex: two commands for a new user.
#   make demo   install what is missing, build, run the demo programs against each other
#   make test   install what is missing, build both builds, run the whole test suite
#               (plain, then with the poll(2) poller, then under ASan+UBSan, then under TSan,
#               then as 32-bit x86 Linux, then the Windows DLLs' suites under wine)
# More: make build, make bench, make test-poll, make asan, make tsan, make fuzz, make clean
#   make install    cmake --install into PREFIX (default /usr/local), under DESTDIR if given
#   make package    the Debian package (CPack) in $(BUILD), e.g. orvex_1.0.3.2_amd64.deb
#   make test-poll  the suites that reach the poller once more on a plain build with the
#               poll(2) poller (ORVEX_POLLER=poll) instead of epoll, in $(BUILD)/poll
#   make fuzz   builds the libFuzzer programs with clang into $(BUILD)/fuzz and runs each
#               for FUZZ_SECONDS (default 60), one after the other
#   make soak   1,000,000 jobs through 4 masters and 2 slaves with random disconnects
#               (SOAK_ARGS, e.g. "--jobs 50000"); make soak-asan runs a short one under
#               ASan+LeakSanitizer. Neither is part of make test.
#   make hostile-load  every attack of tools/hostile_load on a slave in a process of its own
#               (a few minutes), the table of figures and targets; fails when a target is
#               missed (HOSTILE_ARGS, e.g. "--flood --drip" or "--expect-fail 1,4"). Its short
#               run (--short) is part of make test.

BUILD      ?= build
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=
WERROR     := $(if $(ORVEX_WERROR),-DORVEX_WERROR=ON,)
CTEST_ARGS ?= --output-on-failure
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := decode_parameters stored_blob cache_file master_dispatch slave_dispatch
SOAK_ARGS  ?=

.PHONY: install package
.PHONY: all build deps test test-plain test-poll asan tsan bench demo demo-gui fuzz fuzz-deps soak soak-asan hostile-load clean

all: build

deps:
	@tools/install-deps.sh test

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(WERROR) $(CMAKE_ARGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

test-plain: build
	@tools/install-deps.sh browser
	cd $(BUILD) && ctest $(CTEST_ARGS) -j $(JOBS)

# The poll(2) run builds the 8-bit suites that reach the poller (the others do not depend on
# it); the TSan run tests the 8-bit build (the character type changes no threading code).
POLL_SUITES := core;net;protocol;master;slave;faults;end_to_end;stats;fuzz_regressions

$(BUILD)/poll/build.ninja:
	cmake -S . -B $(BUILD)/poll -G Ninja $(WERROR) -DORVEX_POLLER=poll \
	    -DORVEX_TEST_BUILDS=Orvex -DORVEX_TEST_SUITES="$(POLL_SUITES)" -DORVEX_BUILD_BENCH=OFF -DORVEX_BUILD_DEMOS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)

test-poll: deps $(BUILD)/poll/build.ninja
	cmake --build $(BUILD)/poll -j $(JOBS)
	cd $(BUILD)/poll && ctest $(CTEST_ARGS) -j $(JOBS)

$(BUILD)/asan/build.ninja:
	cmake -S . -B $(BUILD)/asan -G Ninja $(WERROR) -DORVEX_SANITIZE=address \
	    -DORVEX_BUILD_BENCH=OFF -DORVEX_BUILD_DEMOS=OFF -DCMAKE_BUILD_TYPE=Debug $(CMAKE_ARGS)

asan: deps $(BUILD)/asan/build.ninja
	cmake --build $(BUILD)/asan -j $(JOBS)
	cd $(BUILD)/asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest $(CTEST_ARGS) -j $(JOBS) -E '^header_|exported_symbols'

$(BUILD)/tsan/build.ninja:
	cmake -S . -B $(BUILD)/tsan -G Ninja $(WERROR) -DORVEX_SANITIZE=thread -DORVEX_TEST_BUILDS=Orvex \
	    -DORVEX_BUILD_BENCH=OFF -DORVEX_BUILD_DEMOS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)

tsan: deps $(BUILD)/tsan/build.ninja
	cmake --build $(BUILD)/tsan -j $(JOBS)
	cd $(BUILD)/tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	    ctest $(CTEST_ARGS) -j $(JOBS) -E '^header_|exported_symbols'

test: test-plain test-poll asan tsan
	@echo "make test: plain, poll(2), ASan+UBSan, TSan, i686 and Windows (wine) suites passed"

bench: build
	@for b in $(BUILD)/bin/bench_*; do echo "== $$b"; $$b --benchmark_min_time=0.2; done

demo: build
	@tools/run-demo.sh $(BUILD)

demo-gui: build
	@tools/install-deps.sh gui
	@tools/run-demo.sh $(BUILD) --gui

fuzz-deps:
	@tools/install-deps.sh fuzz

$(BUILD)/fuzz/build.ninja:
	cmake -S . -B $(BUILD)/fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	    -DORVEX_FUZZ=ON -DORVEX_BUILD_TESTS=OFF -DORVEX_BUILD_BENCH=OFF -DORVEX_BUILD_DEMOS=OFF \
	    $(CMAKE_ARGS)

fuzz: fuzz-deps $(BUILD)/fuzz/build.ninja
	cmake --build $(BUILD)/fuzz -j $(JOBS) --target $(addprefix fuzz_,$(FUZZ_TARGETS))
	@tools/run-fuzz.sh $(BUILD)/fuzz $(FUZZ_SECONDS) $(FUZZ_TARGETS)

soak: build
	$(BUILD)/bin/orvex_soak $(SOAK_ARGS)

soak-asan: deps $(BUILD)/asan/build.ninja
	cmake --build $(BUILD)/asan -j $(JOBS) --target orvex_soak
	ASAN_OPTIONS=detect_leaks=1 $(BUILD)/asan/bin/orvex_soak --jobs 50000 --kick-ms 20 $(SOAK_ARGS)

hostile-load: build
	$(BUILD)/bin/hostile_load --check $(HOSTILE_ARGS)

clean:
	rm -rf $(BUILD)

# ---- Install and package ----
PREFIX  ?= /usr/local
DESTDIR ?=

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

package: build
	@tools/install-deps.sh package
	cd $(BUILD) && cpack -G DEB

# ---- 32-bit x86 Linux (i686) ---------------------------------------------------------------
#   make build-i686  the i386 packages when missing, then the -m32 build into $(BUILD)/i686
#                    (libraries in $(BUILD)/i686/lib, programs in $(BUILD)/i686/bin)
#   make test-i686   the whole plain suite as i686, plus 32-bit peers against the 64-bit
#                    build's peers over 127.0.0.1 (part of make test)
#   make bench-i686  the benchmarks of both builds, x86-64 and i686, one after the other
I686_BUILD := $(BUILD)/i686

.PHONY: deps-i686 build-i686 test-i686 bench-i686

deps-i686:
	@tools/install-deps.sh test i686

$(I686_BUILD)/build.ninja:
	cmake -S . -B $(I686_BUILD) -G Ninja $(WERROR) -DCMAKE_TOOLCHAIN_FILE=cmake/i686-linux.cmake \
	    -DORVEX_TEST_CXX_FLAGS=-O1 \
	    -DORVEX_PEER_BIN_DIR=$(abspath $(BUILD))/bin $(CMAKE_ARGS)

build-i686: deps-i686 $(I686_BUILD)/build.ninja
	cmake --build $(I686_BUILD) -j $(JOBS)

test-i686: build build-i686
	cd $(I686_BUILD) && ctest $(CTEST_ARGS) -j $(JOBS)
	@echo "make test-i686: the i686 suite and the 32-/64-bit peer runs passed"

bench-i686: build build-i686
	@tools/run-bench-pair.sh $(BUILD) $(I686_BUILD)

test: test-i686

# ---- Windows: mingw-w64 cross builds of the DLLs, the test suite under wine ---------------
#   make build-windows  installs mingw-w64 and wine when missing, builds SQLite, libjpeg and
#                       GoogleTest for Windows once (tools/setup-windows.sh), then both
#                       architectures: $(WIN_BUILD)/x86 (stdcall, the described target, with
#                       the demo programs) and $(WIN_BUILD)/x64
#   make demo-windows   the x86 build, then its demo programs against each other under wine
#                       with real windows on a virtual X screen (Xvfb); screenshots in
#                       $(WIN_BUILD)/x86/demo-screenshots
#   make test-windows   the library's test suite of both under wine, the demo programs, and
#                       the interop peers of both against the Linux x86-64 and i686 builds'
#                       peers over 127.0.0.1 (tools/run-wine-tests.sh); part of make test
WIN_BUILD  ?= $(BUILD)/windows
WIN_ARCHES := x86 x64
WIN_DEMOS_x86 := ON
WIN_DEMOS_x64 := OFF
LINUX_PEERS := linux64=$(abspath $(BUILD))/bin;linux32=$(abspath $(I686_BUILD))/bin

.PHONY: windows-deps build-windows test-windows demo-windows linux-peers

windows-deps:
	@JOBS=$(JOBS) tools/setup-windows.sh $(WIN_BUILD)/deps

$(WIN_BUILD)/%/build.ninja:
	cmake -S . -B $(WIN_BUILD)/$* -G Ninja $(WERROR) \
	    -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchains/mingw-$*.cmake \
	    -DORVEX_WINDOWS_DEPS=$(abspath $(WIN_BUILD)/deps/$*) -DCMAKE_BUILD_TYPE=Release \
	    -DORVEX_TEST_CXX_FLAGS=-O1 \
	    -DORVEX_BUILD_BENCH=OFF -DORVEX_BUILD_DEMOS=$(WIN_DEMOS_$*) \
	    "-DORVEX_LINUX_PEER_BIN_DIRS=$(LINUX_PEERS)" $(CMAKE_ARGS)

# A build folder configured before the demos or the Linux peers were part of it learns them.
build-windows: windows-deps $(addsuffix /build.ninja,$(addprefix $(WIN_BUILD)/,$(WIN_ARCHES)))
	@$(foreach arch,$(WIN_ARCHES),cmake $(WIN_BUILD)/$(arch) -DORVEX_BUILD_DEMOS=$(WIN_DEMOS_$(arch)) \
	    "-DORVEX_LINUX_PEER_BIN_DIRS=$(LINUX_PEERS)" >/dev/null &&) true
	@for arch in $(WIN_ARCHES); do cmake --build $(WIN_BUILD)/$$arch -j $(JOBS) || exit 1; done

# The Linux interop peers that the Windows peers meet: only those two programs of each build.
linux-peers: deps deps-i686 $(BUILD)/build.ninja $(I686_BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target interop_peer interop_peer_unicode
	cmake --build $(I686_BUILD) -j $(JOBS) --target interop_peer interop_peer_unicode

test-windows: build-windows linux-peers
	@tools/install-deps.sh gui
	@tools/run-wine-tests.sh $(WIN_BUILD) $(JOBS) $(WIN_ARCHES)

demo-windows: windows-deps $(WIN_BUILD)/x86/build.ninja
	@cmake $(WIN_BUILD)/x86 -DORVEX_BUILD_DEMOS=ON >/dev/null
	cmake --build $(WIN_BUILD)/x86 -j $(JOBS) --target master_demo slave_demo stream_test logo_slave
	@tools/install-deps.sh gui
	@tools/run-wine-tests.sh $(WIN_BUILD) $(JOBS) x86 -- -R '^demo_wine_' -V

test: test-windows

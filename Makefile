# The commands of the README. Everything is built with CMake under build/.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
DESTDIR ?=

RELEASE_DIR := build/release
TEST_DIR := build/test

.PHONY: all release test demo sample-area-dat install package fuzz bench clean format

all: release

release:
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	cmake --build $(RELEASE_DIR) -j $(JOBS)

# Every test, in a build with AddressSanitizer and UndefinedBehaviorSanitizer.
test:
	cmake -S . -B $(TEST_DIR) -DCMAKE_BUILD_TYPE=Debug -DTALY_BUILD_TESTS=ON \
	  -DTALY_SANITIZE=ON -DTALY_FAULT_SEAM=ON >/dev/null
	cmake --build $(TEST_DIR) -j $(JOBS)
	ctest --test-dir $(TEST_DIR) --output-on-failure -j $(JOBS)

# The main job on a scratch copy of the bundled sample BBS (examples/).
demo: release
	TALY_BIN=$(RELEASE_DIR)/taly DEMO_DIR=build/demo examples/demo.sh

# The sample's AREA.DAT, rebuilt from its readable description.
sample-area-dat: release
	$(RELEASE_DIR)/taly-areas build --new examples/sample-bbs/bbs/areas.txt examples/sample-bbs/bbs/AREA.DAT

# Installs the binaries and their manual pages below $(DESTDIR)$(PREFIX).
install: release
	DESTDIR=$(DESTDIR) cmake --install $(RELEASE_DIR) --prefix $(PREFIX)

# A Debian package of the binary and the manual page, in build/release.
package: release
	cd $(RELEASE_DIR) && cpack -G DEB

# A short run of every fuzz target (clang and libFuzzer; FUZZ_SECONDS each, default 5).
fuzz:
	bash fuzz/run_fuzzers.sh build/fuzz

# The benchmark on a generated big BBS; a report, not a test.
bench:
	bash bench/run_bench.sh build/bench

clean:
	rm -rf build

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

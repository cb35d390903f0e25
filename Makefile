# The commands of the README. Everything is built with CMake under build/.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
DESTDIR ?=

RELEASE_DIR := build/release
TEST_DIR := build/test

.PHONY: all release test demo install package bench clean format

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

demo: release
	@echo "taly without parameters shows its usage screen:"
	@$(RELEASE_DIR)/taly </dev/null

install: release
	cmake --install $(RELEASE_DIR) --prefix $(PREFIX) $(if $(DESTDIR),,)

clean:
	rm -rf build

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

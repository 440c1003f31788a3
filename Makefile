# Front door: every target installs missing packages first.
#   make run     build and start the wizard
#   make test    build and run every test through ctest
#   make bench   benchmarks (core throughput, whole CLI against a read/write floor)
#   make package the Debian package build/trevanix_<version>_<arch>.deb
#   make install install into PREFIX (default /usr/local; DESTDIR for a staged install)
# CI (.ci/run) also runs: make check-package, make sanitize, make tsan, make fuzz,
# make format-check.

BUILD       ?= build
ASAN_BUILD  ?= build-asan
TSAN_BUILD  ?= build-tsan
FUZZ_BUILD  ?= build-fuzz
BENCH_BUILD ?= build-bench
JOBS        ?= $(shell nproc 2>/dev/null || echo 2)
GENERATOR   := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

.PHONY: all deps configure build run test package check-package install sanitize tsan fuzz \
        bench format format-check clean

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@if [ ! -f $(BUILD)/CMakeCache.txt ]; then \
	    cmake -S . -B $(BUILD) $(if $(GENERATOR),-G Ninja) -DCMAKE_BUILD_TYPE=Release; fi

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/gui/trevanix

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# Builds what the package holds (the programs, their man pages and documents), not the tests.
package: configure
	cmake --build $(BUILD) -j $(JOBS) --target package_files
	cmake --build $(BUILD) --target package

# The package's contents, metadata and programs, checked from the unpacked .deb (CI); the
# wizard's icon is checked by a small program of the tests.
check-package: package
	cmake --build $(BUILD) -j $(JOBS) --target installed_icon_check
	@bash scripts/check-package.sh $(BUILD)

install: build
	cmake --install $(BUILD) $(if $(PREFIX),--prefix $(PREFIX))

sanitize: deps
	@if [ ! -f $(ASAN_BUILD)/CMakeCache.txt ]; then \
	    cmake -S . -B $(ASAN_BUILD) $(if $(GENERATOR),-G Ninja) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	        -DTREVANIX_SANITIZE=ON -DTREVANIX_GUI=OFF; fi
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

# The core's tests under ThreadSanitizer: the conversion run reads on a second thread.
tsan: deps
	@if [ ! -f $(TSAN_BUILD)/CMakeCache.txt ]; then \
	    cmake -S . -B $(TSAN_BUILD) $(if $(GENERATOR),-G Ninja) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	        -DTREVANIX_TSAN=ON -DTREVANIX_GUI=OFF; fi
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target core_tests
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ./$(TSAN_BUILD)/tests/core/core_tests --gtest_brief=1

fuzz: deps
	@bash scripts/fuzz.sh $(FUZZ_BUILD)

bench: deps
	@bash scripts/bench.sh $(BENCH_BUILD)

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

format-check:
	@git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(BENCH_BUILD)

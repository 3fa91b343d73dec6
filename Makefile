# Top-level commands. Each target sets up what it needs, so a fresh machine
# only has to run `make test` or `make run`.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all deps configure build run test bench asan clean

all: build

deps:
	./scripts/setup-deps

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/bin/qor --library EXDATA=examples/data examples/toothgrowth.qor

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

bench: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target benchmarks
	./scripts/run-benchmarks $(BUILD_DIR)

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer.
asan:
	$(MAKE) test BUILD_DIR=build-asan BUILD_TYPE=Debug CMAKE_FLAGS="-DKELVORIN_SANITIZE=address"

# The threaded tests under ThreadSanitizer, in their own build directory.
TSAN_TESTS ?= threads|Thread|Puddle|Sweep|RowProjection|FaultInjection
.PHONY: tsan
tsan:
	$(MAKE) build BUILD_DIR=build-tsan BUILD_TYPE=Debug CMAKE_FLAGS="-DKELVORIN_SANITIZE=thread"
	cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest --output-on-failure -j $(JOBS) -R '$(TSAN_TESTS)'

# Every tests/fuzz/*_fuzz.cpp as a libFuzzer program (clang) in build-fuzz/bin/.
# Run one with, for example, build-fuzz/bin/qor_program_fuzz tests/fuzz/corpus/qor_program
.PHONY: fuzz
fuzz:
	./scripts/setup-deps --fuzz
	./scripts/build-fuzz build-fuzz $(JOBS)

clean:
	rm -rf $(BUILD_DIR) build-asan build-tsan build-fuzz

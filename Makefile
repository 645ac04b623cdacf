# Thin wrapper over CMake. `make run` builds and runs relrule on the bundled
# example and prints the result; `make test` builds and runs every test.
BUILD ?= build/release
ASAN_BUILD ?= build/asan
IN ?= examples/family.txt
OUT ?= $(BUILD)/result.txt
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build run test asan-test bench fuzz format clean

all: build

build:
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run:
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target relrule >$(BUILD)/build.log 2>&1 || { cat $(BUILD)/build.log; exit 1; }
	@$(BUILD)/src/relrule $(IN) $(OUT) >/dev/null
	@cat $(OUT)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

asan-test:
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRELRULE_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

format:
	@clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	@rm -rf build

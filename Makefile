# A thin wrapper over the CMake presets in CMakePresets.json. `make run`
# builds relrule and runs it on the bundled example, printing the result;
# `make test` builds and runs every test (installing what the tests need
# when run as root; see scripts/test-deps.sh).
PRESET ?= release
BUILD := build/$(PRESET)
IN ?= examples/family.txt
OUT ?= $(BUILD)/result.txt
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build run test test-deps asan-test package format clean

all: build

build:
	@cmake --preset $(PRESET) >/dev/null
	@cmake --build --preset $(PRESET) -j $(JOBS)

run:
	@cmake --preset $(PRESET) >/dev/null
	@cmake --build --preset $(PRESET) -j $(JOBS) --target relrule >$(BUILD).log 2>&1 || { cat $(BUILD).log; exit 1; }
	@$(BUILD)/src/relrule $(IN) $(OUT) >/dev/null
	@cat $(OUT)

test: test-deps build
	@ctest --preset $(PRESET) -j $(JOBS)

test-deps:
	@scripts/test-deps.sh

asan-test:
	@$(MAKE) --no-print-directory test PRESET=asan

package: build
	@cmake --build --preset $(PRESET) --target package

format:
	@clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	@rm -rf build

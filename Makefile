# The two set-up commands: `make run` starts the program, `make test` passes the tests.
#   make run     installs what the program needs and builds only the program (target tavimo)
#   make test    installs the test tooling too and builds everything, then runs the tests
#   JOBS=N       limits parallel build and test jobs (default: all cores)
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps deps-run configure configure-run build run test bench clean

all: build

deps-run:
	@bash scripts/install-deps run

deps:
	@bash scripts/install-deps test

# A build folder made by `make run` has no tests; `make run` keeps whatever an earlier
# `make test` configured, since the test packages are there by then.
configure-run: deps-run
	@[ -f $(BUILD)/CMakeCache.txt ] || cmake -S . -B $(BUILD) -G Ninja -DTAVIMO_BUILD_TESTS=OFF $(CMAKE_FLAGS)

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DTAVIMO_BUILD_TESTS=ON $(CMAKE_FLAGS)

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: configure-run
	@cmake --build $(BUILD) -j $(JOBS) --target tavimo
	@$(BUILD)/tavimo

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

bench: build
	@bash bench/run $(BUILD)

clean:
	rm -rf $(BUILD)

# The two everyday commands: `make run` builds only the service and starts it with its built-in defaults;
# `make test` builds everything and runs the whole test suite. Both install their Debian packages first.
# `make deb` builds the Debian package into build-deb/; `make deb-check` builds and checks it.
# `make test-sanitize` runs the suite again under AddressSanitizer and UndefinedBehaviorSanitizer;
# `make fuzz-smoke` builds the libFuzzer targets with clang and runs each briefly on its corpus.
# `make lint` checks the code against .clang-format and .clang-tidy (scripts/check-style).
# `make release-check` builds the service as a Release build, warnings as errors.
# The test and check targets treat compiler warnings as errors; `make run` and `make build` do not, so
# that another compiler's new warning does not break a user's build.

BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
CHECK_FLAGS = -DZELQ_WERROR=ON

.PHONY: run test test-sanitize release-check fuzz-smoke lint build deps test-deps fuzz-deps lint-deps deb-deps deb deb-check bench clean

deps:
	./scripts/install-deps build

test-deps:
	./scripts/install-deps test

fuzz-deps:
	./scripts/install-deps fuzz

lint-deps:
	./scripts/install-deps lint

deb-deps:
	./scripts/install-deps deb

build: deps
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: deps
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS) -DZELQ_BUILD_TESTS=OFF
	cmake --build $(BUILD_DIR) -j $(JOBS) --target zelq_exporter
	./$(BUILD_DIR)/zelq_exporter

test: test-deps
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS) $(CHECK_FLAGS) -DZELQ_BUILD_TESTS=ON
	cmake --build $(BUILD_DIR) -j $(JOBS)
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# A sanitizer report aborts the program that hit it (status 134), the service started by the
# end-to-end tests included, so the test that ran it fails even where it expects exit status 1.
SANITIZER_ENV = ASAN_OPTIONS=abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1

test-sanitize: test-deps
	cmake -S . -B build-sanitize $(CMAKE_FLAGS) $(CHECK_FLAGS) -DZELQ_SANITIZE=ON -DZELQ_BUILD_TESTS=ON
	cmake --build build-sanitize -j $(JOBS)
	cd build-sanitize && $(SANITIZER_ENV) ctest --output-on-failure -j $(JOBS)

# The service alone: what a user or a distribution builds, at -O3.
release-check: deps
	cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release $(CHECK_FLAGS) -DZELQ_BUILD_TESTS=OFF
	cmake --build build-release -j $(JOBS) --target zelq_exporter

fuzz-smoke: fuzz-deps
	./scripts/fuzz-smoke

# clang-tidy reads the compile commands of the build folder.
lint: lint-deps
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)
	BUILD_DIR=$(BUILD_DIR) JOBS=$(JOBS) ./scripts/check-style

deb: deb-deps
	./scripts/build-deb

deb-check: deb-deps
	./scripts/check-deb

bench:
	./scripts/install-deps all
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DZELQ_BUILD_BENCHMARKS=ON -DZELQ_BUILD_TESTS=OFF
	cmake --build build-bench -j $(JOBS)

clean:
	rm -rf $(BUILD_DIR) build-bench build-release build-sanitize build-fuzz build-deb

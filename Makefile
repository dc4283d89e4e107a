# The two everyday commands: `make run` builds and starts the service with its built-in defaults;
# `make test` builds everything and runs the whole test suite. Both install their Debian packages first.

BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: run test build deps test-deps bench clean

deps:
	./scripts/install-deps build

test-deps:
	./scripts/install-deps test

build: deps
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	./$(BUILD_DIR)/zelq_exporter

test: test-deps
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS) -DZELQ_BUILD_TESTS=ON
	cmake --build $(BUILD_DIR) -j $(JOBS)
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

bench:
	./scripts/install-deps all
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DZELQ_BUILD_BENCHMARKS=ON -DZELQ_BUILD_TESTS=OFF
	cmake --build build-bench -j $(JOBS)

clean:
	rm -rf $(BUILD_DIR) build-bench

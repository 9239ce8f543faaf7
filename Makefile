# The two commands: `make run` and `make test`.
BUILD ?= build

JOBS ?= $(shell nproc)

.PHONY: run test build deps bench clean

deps:
	@sh scripts/deps.sh

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@$(BUILD)/vexilmo

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

bench: build
	@$(BUILD)/vexil-bench

clean:
	rm -rf $(BUILD) build-asan

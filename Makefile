# make run   — install what is missing, build, start the program
# make veskel — build and run the buyer probe over FIXTURES
# make test  — install what is missing, build, run every test
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
FIXTURES ?= ../shared/fixtures/invoices

.PHONY: setup build run veskel test clean

setup:
	@scripts/setup

build: setup
	cmake -S . -B $(BUILD_DIR) -G Ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/bin/tallyvane

veskel: build
	$(BUILD_DIR)/bin/veskel $(FIXTURES)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD_DIR)

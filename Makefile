# make run   — install what is missing, build, start the program
# make veskel — build and run the buyer probe over FIXTURES
# make test  — install what is missing, build, run every test
# make test SANITIZE=1 — the library and the unit tests under ASan and UBSan,
#                        built in build-sanitize/
JOBS ?= $(shell nproc)
FIXTURES ?= ../shared/fixtures/invoices

ifeq ($(SANITIZE),1)
BUILD_DIR ?= build-sanitize
CMAKE_OPTIONS := -DTALLYVANE_SANITIZE=ON
BUILD_TARGETS := --target unit_tests
TEST_SELECTION := -L unit
# Also read by the test programs that run at build time to list their tests.
# intercept_tls_get_addr=0: the leak check at exit otherwise reads the stale
# thread-local block of a libpdfium.so that was loaded and unloaded many
# times, and the sanitizer itself crashes ("Tracer caught signal 11").
export ASAN_OPTIONS := detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1:intercept_tls_get_addr=0
export LSAN_OPTIONS := suppressions=$(CURDIR)/tests/sanitizer_leaks.supp:print_suppressions=0
export UBSAN_OPTIONS := print_stacktrace=1:halt_on_error=1
endif
BUILD_DIR ?= build
CMAKE_OPTIONS ?= -DTALLYVANE_SANITIZE=OFF

.PHONY: setup build run veskel test clean

setup:
	@scripts/setup

build: setup
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_OPTIONS)
	cmake --build $(BUILD_DIR) -j $(JOBS) $(BUILD_TARGETS)

run: build
	$(BUILD_DIR)/bin/tallyvane

veskel: build
	$(BUILD_DIR)/bin/veskel $(FIXTURES)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) $(TEST_SELECTION)

clean:
	rm -rf $(BUILD_DIR)

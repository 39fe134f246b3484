# make run   — install what is missing, build Release, start the web service
# make test  — install what is missing, build, run every test (SANITIZE=1 for ASan+UBSan,
#              TSAN=1 for ThreadSanitizer)
# make fuzz  — install Clang 19, build the fuzzers of fuzz/ in build-fuzz and run each for
#              FUZZ_S seconds (default 60) from its seed corpus
# make soak  — build Release and drive the web service with mixed traffic for SOAK_MIN
#              minutes (default 10); prints answers lost, RSS and /health p99
JOBS     ?= $(shell nproc)
FUZZ_TIME ?= 60
FUZZ_S   ?= $(FUZZ_TIME)
SANITIZE ?= 0
TSAN     ?= 0
SOAK_MIN ?= 10

ifeq ($(SANITIZE),1)
  TEST_BUILD := build-asan
  TEST_FLAGS := -DCMAKE_BUILD_TYPE=Debug -DKVX_SANITIZE=ON
else ifeq ($(TSAN),1)
  TEST_BUILD := build-tsan
  TEST_FLAGS := -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVX_TSAN=ON
else
  TEST_BUILD := build
  TEST_FLAGS := -DCMAKE_BUILD_TYPE=RelWithDebInfo
endif

.PHONY: setup setup-test setup-fuzz build build-test run test bench fuzz soak format format-check clean

setup:
	@./scripts/setup.sh

setup-test:
	@KVX_SETUP_TEST=1 ./scripts/setup.sh
	@if [ -f package.json ]; then ./scripts/npm-setup.sh; fi

setup-fuzz:
	@KVX_SETUP_FUZZ=1 ./scripts/setup.sh
	@./scripts/npm-setup.sh

build: setup
	@./scripts/npm-setup.sh
	cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release
	cmake --build build-release -j $(JOBS) --target kvx41

build-test: setup-test
	cmake -S . -B $(TEST_BUILD) $(TEST_FLAGS)
	cmake --build $(TEST_BUILD) -j $(JOBS)

run: build
	./build-release/cmd/kvx41/kvx41 --web internal

test: build-test
	cd $(TEST_BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 1200

bench: build
	cmake --build build-release -j $(JOBS)
	./scripts/bench.sh build-release

fuzz: setup-fuzz
	JOBS=$(JOBS) ./scripts/fuzz.sh $(FUZZ_S)

soak: build
	/usr/bin/python3 bench/soak.py build-release/cmd/kvx41/kvx41 --minutes $(SOAK_MIN)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

format-check:
	clang-format --dry-run -Werror $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build build-release build-asan build-tsan build-fuzz

# One entry point: `make test` builds every preset and runs all tests, `make demo` runs the sample
# host, `make bench` runs the benchmarks. Each installs what is missing first (Debian, as root).
SHELL := /bin/bash
JOBS ?= $(shell nproc)
MAKEFLAGS += --no-print-directory
FUZZ_SECONDS ?= 30
DEMO_TARGET ?= native
DEMO_SOURCE ?= file

DEBIAN_PACKAGES := cmake make g++ clang libclang-rt-14-dev googletest libgtest-dev \
  libbenchmark-dev libssl-dev libpugixml-dev libtinyxml2-dev valgrind \
  g++-mingw-w64-i686-posix binutils-mingw-w64-i686 wine wine32:i386 python3 \
  libcurl4-openssl-dev

.PHONY: setup test demo bench fuzz test-native test-asan test-tsan test-fuzz test-win32 clean

setup:
	@missing=""; for p in $(DEBIAN_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' "$$p" 2>/dev/null | grep -q "ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  dpkg --add-architecture i386 && apt-get update -q && \
	  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $$missing; \
	fi

configure-%: setup
	cmake --preset $* >/dev/null

build-%: configure-%
	cmake --build build/$* -j $(JOBS)

test-native: build-native
	ctest --test-dir build/native --output-on-failure

test-asan: build-asan
	ctest --test-dir build/asan --output-on-failure

# ThreadSanitizer runs the concurrency tests (suites named *Concurrency).
test-tsan: build-tsan
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest --test-dir build/tsan --output-on-failure -R 'Concurrency\.'

test-fuzz: build-fuzz
	tools/run-fuzz.sh build/fuzz $(FUZZ_SECONDS)

test-win32: build-win32
	tools/run-wine-tests.sh build/win32

test: test-native test-asan test-tsan test-fuzz test-win32
	@echo "all tests passed"

fuzz: build-fuzz
	tools/run-fuzz.sh build/fuzz $(FUZZ_SECONDS)

demo: build-$(DEMO_TARGET)
	tools/run-demo.sh build/$(DEMO_TARGET) $(DEMO_TARGET) $(DEMO_SOURCE)

bench: build-release
	tools/run-bench.sh build/release

clean:
	rm -rf build

# One entry point: `make test` builds every preset and runs all tests, `make demo` runs the sample
# host, `make bench` runs the benchmarks. Each first checks the Debian packages its presets need:
# as root it installs those missing, as anyone else it names them and stops.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
MAKEFLAGS += --no-print-directory
FUZZ_SECONDS ?= 30
DEMO_TARGET ?= native
DEMO_SOURCE ?= file

# Every package the project uses; `make setup` installs all that are missing.
DEBIAN_PACKAGES := cmake make g++ clang libclang-rt-14-dev googletest libgtest-dev \
  libbenchmark-dev libssl-dev libpugixml-dev libtinyxml2-dev valgrind \
  g++-mingw-w64-i686-posix binutils-mingw-w64-i686 wine wine32:i386 python3 \
  clang-14 lld-14 zip unzip pkgconf tshark libpcap-dev libcurl4-openssl-dev clang-format \
  python3-jsonschema

# What each preset needs to configure, build and pass its tests. A preset checks only its own
# list, so a tool that one preset uses (wine, tshark) does not stop the others, and one that no
# preset lists (valgrind) stops none.
PACKAGES_native := cmake make g++ clang googletest libgtest-dev libssl-dev libpcap-dev python3 \
  tshark pkgconf g++-mingw-w64-i686-posix binutils-mingw-w64-i686 libcurl4-openssl-dev clang-format \
  python3-jsonschema
PACKAGES_asan := cmake make g++ googletest libgtest-dev libssl-dev libpcap-dev python3 tshark \
  python3-jsonschema \
  libcurl4-openssl-dev
PACKAGES_tsan := cmake make g++ googletest libgtest-dev libssl-dev libpcap-dev libcurl4-openssl-dev
PACKAGES_fuzz := cmake make g++ clang libclang-rt-14-dev libssl-dev libpcap-dev libcurl4-openssl-dev
PACKAGES_release := cmake make g++ libssl-dev libpcap-dev libbenchmark-dev libpugixml-dev \
  libtinyxml2-dev python3 libcurl4-openssl-dev
PACKAGES_win32 := cmake make googletest g++-mingw-w64-i686-posix binutils-mingw-w64-i686 wine \
  wine32:i386 clang-14 lld-14 pkgconf python3 python3-jsonschema
PACKAGES_dist := zip unzip

.PHONY: setup test demo bench fuzz dist test-native test-asan test-tsan test-fuzz test-win32 test-dist clean

setup:
	@tools/ensure-packages.sh setup "$(DEBIAN_PACKAGES)" $(DEBIAN_PACKAGES)

setup-%:
	@tools/ensure-packages.sh $* "$(DEBIAN_PACKAGES)" $(PACKAGES_$*)

configure-%: setup-%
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

# The release archives in build/dist/, from the native and the Windows build.
dist: setup-dist build-native build-win32
	tools/make-dist.sh build/native build/win32 build/dist

test-dist: dist
	tests/check_dist.sh build/dist build/native build/win32

test: test-native test-asan test-tsan test-fuzz test-win32 test-dist
	@echo "all tests passed"

fuzz: build-fuzz
	tools/run-fuzz.sh build/fuzz $(FUZZ_SECONDS)

demo: build-$(DEMO_TARGET)
	tools/run-demo.sh build/$(DEMO_TARGET) $(DEMO_TARGET) $(DEMO_SOURCE)

bench: build-release
	tools/run-bench.sh build/release

clean:
	rm -rf build

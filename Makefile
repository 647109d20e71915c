# One entry point: `make test` builds every preset and runs all tests, `make demo` runs the sample
# host, `make bench` runs the benchmarks. Each first checks the Debian packages its presets need:
# as root it installs those missing, as anyone else it names them and stops.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
MAKEFLAGS += --no-print-directory
FUZZ_SECONDS ?= 30
DEMO_TARGET ?= native
DEMO_SOURCE ?= file

# Every Debian package the project uses, each with the presets that need it to configure, build
# and pass their tests ("-": none, only `make setup` installs it). A preset checks only its own
# packages, so a tool that one preset uses (wine, tshark) does not stop the others.
PACKAGES := \
  cmake=native,asan,tsan,fuzz,release,win32 make=native,asan,tsan,fuzz,release,win32 \
  g++=native,asan,tsan,fuzz,release clang=native,fuzz libclang-rt-14-dev=fuzz \
  googletest=native,asan,tsan,win32 libgtest-dev=native,asan,tsan libbenchmark-dev=release \
  libssl-dev=native,asan,tsan,fuzz,release libpugixml-dev=release libtinyxml2-dev=release \
  valgrind=- g++-mingw-w64-i686-posix=native,win32 binutils-mingw-w64-i686=native,win32 \
  wine=win32 wine32:i386=win32 python3=native,asan,release,win32 clang-14=win32 lld-14=win32 \
  zip=dist unzip=dist pkgconf=native,win32 tshark=native,asan \
  libpcap-dev=native,asan,tsan,fuzz,release libcurl4-openssl-dev=native,asan,tsan,fuzz,release \
  clang-format=native python3-jsonschema=native,asan,win32
comma := ,
package_name = $(firstword $(subst =, ,$(1)))
package_presets = $(subst $(comma), ,$(lastword $(subst =, ,$(1))))
DEBIAN_PACKAGES := $(foreach p,$(PACKAGES),$(call package_name,$(p)))
packages_for = $(foreach p,$(PACKAGES),$(if $(filter $(1),$(call package_presets,$(p))),$(call package_name,$(p))))

.PHONY: setup test demo bench bench-readme fuzz dist test-native test-asan test-tsan test-fuzz test-win32 test-dist clean

setup:
	@tools/ensure-packages.sh setup "$(DEBIAN_PACKAGES)" $(DEBIAN_PACKAGES)

setup-%:
	@tools/ensure-packages.sh $* "$(DEBIAN_PACKAGES)" $(call packages_for,$*)

configure-%: setup-%
	cmake --preset $* >/dev/null

build-%: configure-%
	cmake --build build/$* -j $(JOBS)

test-native: build-native
	ctest --test-dir build/native --output-on-failure

test-asan: build-asan
	ctest --test-dir build/asan --output-on-failure

# ThreadSanitizer runs the concurrency tests (suites named *Concurrency) and the exit with the
# library loaded, where the exit's destructors run while the library's threads go on.
test-tsan: build-tsan
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest --test-dir build/tsan --output-on-failure \
	  -R 'Concurrency\.|AbiLifecycle\.exit_with_the_library_loaded'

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

# The Windows build is there for the size of the DLL that a host maps.
bench: build-release build-win32
	tools/run-bench.sh build/release build/win32

# The README's benchmark section (between its bench markers) from the runs of the last `make bench`.
bench-readme:
	python3 tools/bench-report.py build/bench --readme README.md

clean:
	rm -rf build

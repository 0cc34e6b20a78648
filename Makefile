# Top-level driver: two CMake trees (host and win32) plus a sanitizer tree.
#   make deps    install prerequisites (Debian, as root)
#   make build   build both trees
#   make test    every test: host, host under ASan+UBSan, the threaded tests
#                under TSan, win32 under Wine
#   make demo    pack the example product and run it under Wine
#   make bench   benchmarks        make fuzz   long fuzzing runs
#   make bench-install  install time under Wine against makensis (needs nsis)
#   make bench-scale    products of 1 GiB, 2 GiB - 1, near 4 GiB and 65,000 files:
#                pack time and memory, install time and memory (not in make test)
#   make install ffspack, its stubs, docs and man page under PREFIX
#                (default /usr/local; DESTDIR is honoured)
BUILD ?= build
JOBS ?= $(shell nproc)
B := $(abspath $(BUILD))
CMAKE_FLAGS ?=
PREFIX ?= /usr/local

.PHONY: all deps build host win32 asan tsan test demo bench bench-install bench-scale fuzz install clean configure-host configure-win32 configure-asan configure-tsan
all: build

deps:
	@tools/deps.sh

# Configured on every build, so that CMAKE_FLAGS and a changed toolchain take effect.
configure-host:
	cmake -S . -B $(B)/host -DCMAKE_BUILD_TYPE=Release -DKESTREL_BIN_DIR=$(B)/bin $(CMAKE_FLAGS) >/dev/null
configure-win32:
	cmake -S . -B $(B)/win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release -DKESTREL_BIN_DIR=$(B)/bin $(CMAKE_FLAGS) >/dev/null
configure-asan:
	cmake -S . -B $(B)/asan -DCMAKE_BUILD_TYPE=Debug -DKESTREL_SANITIZE=ON $(CMAKE_FLAGS) >/dev/null
# Optimised as the shipped code is, so that the compiler's reordering is
# what the race detector sees.
configure-tsan:
	cmake -S . -B $(B)/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_THREAD_CHECK=ON $(CMAKE_FLAGS) >/dev/null

host: configure-host
	cmake --build $(B)/host -j $(JOBS)
win32: configure-win32
	cmake --build $(B)/win32 -j $(JOBS)
asan: configure-asan
	cmake --build $(B)/asan -j $(JOBS)
tsan: configure-tsan
	cmake --build $(B)/tsan -j $(JOBS)

build: deps
	@$(MAKE) --no-print-directory host win32
	@echo "built:"; ls -l $(B)/bin

# make test builds its trees at the same time, JOBS jobs in all: one job
# server, from which each tree's build takes what it can use. The host and
# win32 trees are built first; the sanitizer trees are built by
# run-tests.sh (--build) while the host and Windows tests run.
TREES := host win32 asan tsan
.PHONY: run-tests $(addprefix build-,$(TREES))
$(addprefix build-,$(TREES)): build-%:
	+@cmake --build $(B)/$*
run-tests: build-host build-win32
	+@tools/run-tests.sh --build asan,tsan $(B)

test: deps
	@$(MAKE) --no-print-directory $(addprefix configure-,$(TREES))
	@$(MAKE) --no-print-directory -j $(JOBS) run-tests

demo: deps
	@$(MAKE) --no-print-directory host win32
	tools/demo.sh $(B)

bench: deps
	@$(MAKE) --no-print-directory host configure-win32
	tools/bench.sh $(B)

# nsis is this target's own prerequisite: deps.sh checks it only here.
bench-install:
	@DEPS_EXTRA=nsis tools/deps.sh
	@$(MAKE) --no-print-directory host win32
	tools/bench-install.sh $(B)

# GNU time measures the packer's peak memory: this target's own prerequisite.
bench-scale:
	@DEPS_EXTRA=time tools/deps.sh
	@$(MAKE) --no-print-directory host win32
	tools/bench-scale.sh $(B)

fuzz: deps
	tools/fuzz.sh $(B)

# Each tree installs what it built: the host tree ffspack, its helpers, the
# docs and the man page; the win32 tree the stubs and the UI driver.
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(B)/host --prefix "$(PREFIX)"
	DESTDIR="$(DESTDIR)" cmake --install $(B)/win32 --prefix "$(PREFIX)"

clean:
	rm -rf $(B)

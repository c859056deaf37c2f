# SPDX-License-Identifier: MIT
# The two commands: `make demo` and `make check`. Both first install what is
# missing, then configure and build into build/. `make check` then builds the
# suite again with clang, AddressSanitizer and UndefinedBehaviorSanitizer in
# build-asan/, with the fuzz targets, and runs it there, each fuzz target
# over its corpus once (scripts/fuzz.sh runs a target for longer), and last
# the thread suites with ThreadSanitizer in build-tsan/ (make check-tsan).
# `make package` builds the Debian package build/grindhmi_VERSION_ARCH.deb
# (in a build of its own, build/package/, with Debian's compiler and
# hardening flags); `make check` builds it too where dpkg-deb exists and
# checks it, keeping the checkers' output in build/package-check/.
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
CMAKE_FLAGS ?=
ifeq ($(CI),true)
CMAKE_FLAGS += -DGRIND_WERROR=ON
endif
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

# `make check-release SUITE=trixie` (or bookworm) runs `make check` on that
# Debian release: scripts/check-release.py, in a root file system of it made
# by mmdebstrap and cached under build/release/SUITE/ (as root). With RUNS=N
# it builds there and runs the suite N times in a row instead
# (scripts/repeat-suite.sh).
SUITE ?=

# `make demo` installs and builds only what the demo needs: grindhmi and its
# data, without the tests (scripts/setup.sh demo); `make check` configures
# the same build/ with the tests again.
# `make repo REPO_KEY=FILE` builds the signed apt repository build/repo/
# (scripts/make-repo.sh, reprepro) of the packages in REPO_DEBS, by default
# the one `make package` built here and those `make check-release` built
# in the other release's root file system; a package whose version names no
# release is given as RELEASE=FILE (bookworm=build/grindhmi_0.1_amd64.deb).
REPO_KEY ?=
REPO_DEBS ?=

# `make kiosk-test` boots the package in a virtual operator PC (QEMU, as
# root): scripts/kiosk-test.py, its files under build/kiosk/. SUITE=bookworm
# or trixie is the guest's release (default: this machine's), KIOSK_DEB the
# package to test (default: the one in build/ for that release).
.PHONY: all setup configure build demo check check-asan check-tsan package check-package check-release repo kiosk-test clean

all: build

setup:
	@bash scripts/setup.sh

configure: setup
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) -DGRIND_TESTS=ON

build: configure
	cmake --build $(BUILD)

demo:
	@bash scripts/setup.sh demo
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) -DGRIND_TESTS=OFF
	cmake --build $(BUILD) --target grindhmi data
	bash scripts/demo.sh $(BUILD)

check: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300
	@if command -v dpkg-deb >/dev/null; then $(MAKE) check-package; \
	 else echo "check: no dpkg-deb, so no package built or checked"; fi
	$(MAKE) check-asan
	$(MAKE) check-tsan

check-asan: setup
	CC=clang CXX=clang++ cmake -S . -B $(ASAN_BUILD) -G Ninja $(CMAKE_FLAGS) -DGRIND_SANITIZE=ON -DGRIND_FUZZ=ON
	cmake --build $(ASAN_BUILD)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

# The suites whose point is threads, built with clang and ThreadSanitizer in
# build-tsan/: displays drawing at once, the link's hand-over to the main loop,
# the frame loop, the state hub.
TSAN_TESTS = two_displays_test link_test frame_loop_test state_test
check-tsan: setup
	CC=clang CXX=clang++ cmake -S . -B $(TSAN_BUILD) -G Ninja $(CMAKE_FLAGS) -DGRIND_TSAN=ON
	cmake --build $(TSAN_BUILD) --target data $(TSAN_TESTS)
	cd $(TSAN_BUILD) && for t in $(TSAN_TESTS); do TSAN_OPTIONS=halt_on_error=1 ./bin/$$t || exit 1; done

package: setup
	bash packaging/build-package.sh $(BUILD)/package $(BUILD) $(CMAKE_FLAGS)

check-package: package
	bash packaging/check-package.sh $(BUILD)/grindhmi_*.deb $(BUILD)/package-check

check-release:
	@[ -n "$(SUITE)" ] || { echo "make check-release SUITE=trixie|bookworm" >&2; exit 2; }
	@bash scripts/setup.sh release
	python3 scripts/check-release.py --build=$(BUILD) $(if $(filter command line environment,$(origin JOBS)),--jobs=$(JOBS)) $(if $(RUNS),--repeat=$(RUNS)) $(SUITE)

repo:
	@[ -n "$(REPO_KEY)" ] || { echo "repo: say which key signs it: make repo REPO_KEY=FILE (README: Installing on an operator PC)" >&2; exit 2; }
	$(MAKE) package
	@bash scripts/setup.sh repo
	bash scripts/make-repo.sh --out=$(BUILD)/repo --key=$(REPO_KEY) \
	  $(or $(REPO_DEBS),$$(ls $(BUILD)/grindhmi_*.deb $(BUILD)/release/*/root/src/build/grindhmi_*.deb 2>/dev/null))

kiosk-test: build package
	@bash scripts/setup.sh kiosk
	python3 scripts/kiosk-test.py --build=$(BUILD) $(if $(SUITE),--suite=$(SUITE)) $(if $(KIOSK_DEB),--deb=$(KIOSK_DEB))

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD)

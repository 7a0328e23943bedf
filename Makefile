# The two commands a newcomer needs: `make run` and `make test`.
# Each kind of build has a directory of its own, so that no switch one sets
# (tests, -Werror, the benchmarks) stays in CMake's cache for another.
BUILD_DIR := build
TEST_DIR := build-test
BENCH_DIR := build-bench
# Asked when a recipe runs, after its packages are installed: a fresh
# machine's first build gets ninja too, and keeps it.
GENERATOR = $(if $(shell command -v ninja 2>/dev/null),Ninja,Unix Makefiles)
JOBS := $(shell nproc 2>/dev/null || echo 2)

# Debian packages each kind of build needs, each named once: a target installs
# the union of the lists it uses (see need-packages below).
BUILD_PACKAGES := cmake g++ make ninja-build pkg-config libcfitsio-dev zlib1g-dev
# The Debian source and binary packages (debian/): dpkg-buildpackage with
# debhelper, git for the orig tarball, lintian to judge them, blhc to check
# the build log has the hardening flags everywhere, and the
# package's build dependencies (debian/control), its tests' among them.
PACKAGE_PACKAGES := dpkg-dev debhelper git lintian blhc pkgconf libgtest-dev fitsverify strace
# The package's own tests (debian/tests), run by autopkgtest on the package
# installed: astropy reads the outputs back, fpack makes the .fz inputs.
# (fitsverify, a build dependency of the package's tests, is named above.)
PACKAGE_TEST_PACKAGES := autopkgtest python3 python3-astropy python3-numpy libcfitsio-bin \
  gzip man-db
# The tests' own needs (GoogleTest, fitsverify, strace, lintian, man) are the
# package's build and test dependencies.
TEST_PACKAGES := $(PACKAGE_PACKAGES) $(PACKAGE_TEST_PACKAGES)
# A Slurm cluster of two nodes on a MooseFS that every node mounts, in
# network namespaces of its own, that the cluster tests start and stop
# themselves (tests/cluster); their install starts no daemon.
CLUSTER_PACKAGES := slurmctld slurmd slurm-client munge moosefs-master moosefs-chunkserver \
  moosefs-client moosefs-cli iproute2
BENCH_PACKAGES := libbenchmark-dev libcfitsio-bin python3 time gzip python3-astropy \
  python3-numpy

# The fuzz targets (fuzz/): clang's libFuzzer with ASan and UBSan, in a build
# of their own that also runs the tests (`make sanitize`). `make fuzz` gives
# each target FUZZ_SECONDS, `make test` 24 s.
FUZZ_DIR := build-fuzz
# Line tables are all the sanitizers' reports need, and cost a fraction of
# full debugging information to compile.
FUZZ_CONFIGURE = cmake -S . -B $(FUZZ_DIR) -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" \
  -DCMAKE_CXX_COMPILER=clang++-14 -DFITSFLOAT_FUZZ=ON -DFITSFLOAT_TESTS=ON \
  -DFITSFLOAT_WERROR=$(WERROR)
FUZZ_SECONDS := 600
FUZZ_PACKAGES := clang-14 libclang-rt-14-dev

# The Windows build (cmake/mingw-w64.cmake): Debian's mingw-w64 cross
# compiler and GoogleTest's sources; its tests run under wine, the console
# dialogue in tmux.
WINDOWS_DIR := build-windows
WINDOWS_PACKAGES := g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest wine64 tmux \
  zip unzip

# The native build with tests whose end-to-end tests the Windows build runs
# against its programs under wine; `make test` names the package's build.
POSIX_BUILD = $(TEST_DIR)

# Warnings are errors in the builds `make test` makes, not in a user's.
WERROR := OFF

# The build that is installed: Release, as a packager makes it.
RELEASE_DIR := $(BUILD_DIR)-release
RELEASE_TESTS := OFF
PREFIX := /usr/local
VERSION := ${shell sed -n 's/^project(fitsfloat VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt}

# The Debian packages (`make package`), made in a work area of their own:
# the orig tarball, the source tree unpacked from it with debian/ added, and
# what dpkg-buildpackage leaves beside that tree.
DEB_DIR := build-deb
DEB_VERSION := ${shell sed -n '1s/^fitsfloat (\([^)]*\)).*/\1/p' debian/changelog}
DEB_UPSTREAM_VERSION := $(firstword $(subst -, ,$(DEB_VERSION)))
DEB_ARCH := ${shell dpkg --print-architecture 2>/dev/null || echo amd64}
DEB_SOURCE_DIR := $(DEB_DIR)/fitsfloat-$(DEB_UPSTREAM_VERSION)
ORIG_TARBALL := $(DEB_DIR)/fitsfloat_$(DEB_UPSTREAM_VERSION).orig.tar.gz
PACKAGE := $(DEB_DIR)/fitsfloat_$(DEB_VERSION)_$(DEB_ARCH).deb
CHANGES := $(DEB_DIR)/fitsfloat_$(DEB_VERSION)_$(DEB_ARCH).changes
DSC := $(DEB_DIR)/fitsfloat_$(DEB_VERSION).dsc
# debhelper's build directory in the source tree; asked of dpkg-dev only once
# it is installed.
DEB_BUILD_DIR = $(DEB_SOURCE_DIR)/obj-$(shell dpkg-architecture -qDEB_HOST_GNU_TYPE 2>/dev/null)
# Whether the package's build makes warnings errors: in `make test` only.
PACKAGE_WERROR := OFF
# The commit of the tree's tracked files as they are, uncommitted changes
# included (nothing when there are none, which means HEAD); git stash create
# makes it without touching the tree, the index or any branch, under a name
# of its own where git has none configured.
TREE_COMMIT := git -c user.name=fitsfloat -c user.email=fitsfloat@localhost stash create
# `make reproducible` builds the binary package twice, here.
REPRO_DIR := build-repro
REPRO_PACKAGES := faketime diffoscope-minimal
# What a Windows user downloads: one folder of both programs with the README,
# the license and the sample image, zipped.
WINDOWS_NAME := fitsfloat-$(VERSION)-win64
WINDOWS_ZIP := $(WINDOWS_DIR)/$(WINDOWS_NAME).zip

# Every target that configures a build first makes sure of its packages:
# installed when run as root, or else named in one line before cmake starts.
NEED_PACKAGES := tools/need-packages.sh

.PHONY: all run build check sanitize test deps test-deps bench bench-deps sample format clean fuzz
.PHONY: build-deps fuzz-deps package-deps windows windows-deps windows-test windows-package release install package package-test
.PHONY: cluster-test cluster-run cluster-deps
.PHONY: package-test-deps reproducible reproducible-deps

all: build

# Configures, builds and starts the program here; try examples/sample16.fit.
run: build
	./$(BUILD_DIR)/fitsfloat

build: build-deps
	cmake -S . -B $(BUILD_DIR) -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DFITSFLOAT_TESTS=OFF -DFITSFLOAT_WERROR=$(WERROR)
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The quick loop while editing: the native build and its tests, nothing else.
# It is a Release build, as the package's is, so that the gate's package is
# made from it rather than from a build of its own. `make test` is the whole
# gate.
TEST_CONFIGURE = cmake -S . -B $(TEST_DIR) -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=Release \
  -DFITSFLOAT_TESTS=ON -DFITSFLOAT_WERROR=ON
check: deps
	@tools/check-layers.sh
	$(TEST_CONFIGURE)
	cmake --build $(TEST_DIR) -j $(JOBS)
	cd $(TEST_DIR) && ctest --output-on-failure --no-tests=error -j $(JOBS)

# The tests again, built by clang with AddressSanitizer and
# UndefinedBehaviorSanitizer: the build the fuzz targets come from, so that
# one build serves both.
sanitize: fuzz-deps
	$(FUZZ_CONFIGURE)
	cmake --build $(FUZZ_DIR) -j $(JOBS)
	cd $(FUZZ_DIR) && ctest --output-on-failure --no-tests=error -j $(JOBS)

# Every test. First the Debian packages, whose build is the gate's native
# build: dh_auto_test runs its unit and end-to-end tests, lintian judges the
# packages and autopkgtest tests the package installed. Then the Windows
# build, its tests under wine and the native build's end-to-end tests against
# its programs; the sanitizers' build, every test again, which then fuzzes
# each target for a while; and the native build's programs on a real
# MooseFS of two nodes, and as job arrays of a real Slurm cluster of them.
# Warnings are errors here. (`make check`
# is the quick loop: a build of its own.)
test: test-deps
	@tools/check-layers.sh
	@$(MAKE) --no-print-directory package-test PACKAGE_WERROR=ON
	@$(MAKE) --no-print-directory windows-test WERROR=ON POSIX_BUILD=$(DEB_BUILD_DIR)
	@$(MAKE) --no-print-directory sanitize WERROR=ON
	@$(MAKE) --no-print-directory fuzz FUZZ_SECONDS=24 WERROR=ON
	@$(MAKE) --no-print-directory cluster-run CLUSTER_BUILD=$(DEB_BUILD_DIR)

# The program alone, built as Release.
release: build-deps
	cmake -S . -B $(RELEASE_DIR) -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=Release -DFITSFLOAT_TESTS=$(RELEASE_TESTS) -DFITSFLOAT_WERROR=$(WERROR)
	cmake --build $(RELEASE_DIR) -j $(JOBS)

# Installs the program, its manual page and its documents under PREFIX
# (/usr/local unless given: make install PREFIX=$$HOME/.local).
install: release
	cmake --install $(RELEASE_DIR) --prefix $(PREFIX)

# The Debian source and binary packages, as a Debian maintainer builds them:
# $(DSC), $(ORIG_TARBALL), $(CHANGES) and
# $(PACKAGE) (`sudo apt install ./$(PACKAGE)`). The orig tarball is the
# tree's tracked files, uncommitted changes included, without debian/ and
# without third_party/ (the Windows build's cfitsio, which Debian has as a
# package of its own); dpkg-buildpackage builds and runs the native tests
# (DEB_BUILD_OPTIONS=nocheck skips them). lintian must then find nothing that
# debian/ does not explain.
package: package-deps
	@[ "$(VERSION)" = "$(DEB_UPSTREAM_VERSION)" ] || { \
	  echo "*** CMakeLists.txt says version $(VERSION), debian/changelog $(DEB_VERSION):" \
	    "a release needs both, and a debian/changelog entry for $(VERSION)-1" \
	    "(dch -v $(VERSION)-1)" >&2; exit 1; }
	rm -rf $(DEB_DIR)
	mkdir -p $(DEB_DIR)
	tree=$$($(TREE_COMMIT)) && tree=$${tree:-HEAD} && \
	  git archive --format=tar --prefix=fitsfloat-$(DEB_UPSTREAM_VERSION)/ $$tree -- . \
	    ':(exclude)debian' ':(exclude)third_party' | gzip -9 -n > $(ORIG_TARBALL) && \
	  tar -xzf $(ORIG_TARBALL) -C $(DEB_DIR) && \
	  git archive --format=tar $$tree debian | tar -xf - -C $(DEB_SOURCE_DIR)
	cd $(DEB_SOURCE_DIR) && { DEB_BUILD_OPTIONS="parallel=$(JOBS) $(DEB_BUILD_OPTIONS)" \
	  FITSFLOAT_WERROR=$(PACKAGE_WERROR) \
	  dpkg-buildpackage -us -uc 2>&1; echo $$? > ../build.status; } | tee ../build.log; \
	  exit $$(cat ../build.status)
	@tools/check-deb-build-log.sh $(DEB_DIR)/build.log
	lintian --pedantic --display-info --fail-on error,warning,info,pedantic \
	  $(DSC) $(CHANGES) $(PACKAGE)

# The package's tests (debian/tests) by autopkgtest on this machine (its
# null runner: the package is installed here, and removed again only by
# hand), then the installed layout of `cmake --install` and the .deb's files
# (tests/package/check_package.sh).
package-test: package package-test-deps
	autopkgtest --output-dir $(DEB_DIR)/autopkgtest $(CHANGES) -- null
	tests/package/check_package.sh $(DEB_SOURCE_DIR)/obj-$$(dpkg-architecture -qDEB_HOST_GNU_TYPE) \
	  $(PACKAGE)

# The binary package built twice, in two directories of different paths, the
# second with its clock three days on (faketime), another umask, time zone
# and locale, then the two .debs compared byte for byte (diffoscope tells how
# they differ). Not part of `make test`: two more builds.
reproducible: package-deps reproducible-deps
	rm -rf $(REPRO_DIR)
	mkdir -p $(REPRO_DIR)/first $(REPRO_DIR)/second-in-a-longer-path
	tree=$$($(TREE_COMMIT)) && tree=$${tree:-HEAD} && \
	  for dir in first second-in-a-longer-path; do \
	    git archive --format=tar --prefix=fitsfloat/ $$tree -- . ':(exclude)third_party' | \
	      tar -xf - -C $(REPRO_DIR)/$$dir || exit 1; \
	  done
	cd $(REPRO_DIR)/first/fitsfloat && umask 022 && TZ=UTC LC_ALL=C.UTF-8 \
	  DEB_BUILD_OPTIONS="nocheck parallel=$(JOBS)" dpkg-buildpackage -us -uc -b > ../build.log 2>&1 || \
	  { tail -n 30 ../build.log; exit 1; }
	cd $(REPRO_DIR)/second-in-a-longer-path/fitsfloat && umask 077 && TZ=Asia/Tokyo LC_ALL=C \
	  DEB_BUILD_OPTIONS="nocheck parallel=$(JOBS)" faketime -f +3d \
	  dpkg-buildpackage -us -uc -b > ../build.log 2>&1 || { tail -n 30 ../build.log; exit 1; }
	@for deb in $$(cd $(REPRO_DIR)/first && ls *.deb *.ddeb); do \
	  first=$(REPRO_DIR)/first/$$deb; second=$(REPRO_DIR)/second-in-a-longer-path/$$deb; \
	  if cmp -s "$$first" "$$second"; then \
	    echo "reproducible: both builds gave the same $$deb, sha256 $$(sha256sum < $$first | cut -c1-16)..."; \
	  else \
	    diffoscope "$$first" "$$second"; \
	    echo "*** the two builds of $$deb differ" >&2; exit 1; \
	  fi; \
	done

reproducible-deps:
	@$(NEED_PACKAGES) $(REPRO_PACKAGES)

# The test build's programs on a MooseFS that two nodes mount, and
# fitsfloat-batch as job arrays of a Slurm cluster of those nodes, both
# started for the test in namespaces of their own and stopped at its end,
# whatever happens (tests/cluster/moosefs_test.sh and slurm_test.sh tell the
# cases). As root: slurmd starts jobs as their users.
cluster-test: cluster-deps
	$(TEST_CONFIGURE)
	cmake --build $(TEST_DIR) -j $(JOBS) --target fitsfloat-batch fitsfloat fitsgen
	tests/cluster/run_tests.sh $(TEST_DIR)

# The same on the programs of another build, CLUSTER_BUILD, built already.
cluster-run: cluster-deps
	tests/cluster/run_tests.sh $(CLUSTER_BUILD)

# The packages of each kind of build. `make test` makes sure of all of its
# builds' at once, before the first of them, so that a missing one is named
# before twenty minutes of building rather than after.
build-deps:
	@$(NEED_PACKAGES) $(BUILD_PACKAGES)

deps:
	@$(NEED_PACKAGES) $(BUILD_PACKAGES) $(TEST_PACKAGES)

test-deps:
	@$(NEED_PACKAGES) $(BUILD_PACKAGES) $(TEST_PACKAGES) $(FUZZ_PACKAGES) $(WINDOWS_PACKAGES) \
	  $(CLUSTER_PACKAGES)

# The whole-process benchmark: fitsfloat against cat, dd and a cfitsio
# converter on generated images (bench/whole_process.py). Options go in
# BENCH_ARGS, e.g. make bench BENCH_ARGS="--rounds 11 --big". Then
# fitsfloat-batch on many small and a few large files against a one-process
# astropy loop, the README's shell loop and cp (bench/batch_bench.py), with
# its options in BATCH_BENCH_ARGS, e.g. BATCH_BENCH_ARGS="--only small".
bench: bench-deps
	cmake -S . -B $(BENCH_DIR) -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFITSFLOAT_TESTS=OFF -DFITSFLOAT_BENCH=ON
	cmake --build $(BENCH_DIR) -j $(JOBS)
	./$(BENCH_DIR)/kernels_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
	python3 bench/whole_process.py --build $(BENCH_DIR) $(BENCH_ARGS)
	python3 bench/batch_bench.py --build $(BENCH_DIR) $(BATCH_BENCH_ARGS)


bench-deps:
	@$(NEED_PACKAGES) $(BUILD_PACKAGES) $(BENCH_PACKAGES)

# Runs each fuzz target (fuzz/CMakeLists.txt lists them) for FUZZ_SECONDS on
# its corpus in $(FUZZ_DIR)/corpus, seeded by fuzz_seeds, as many at once as
# there are cores, and fails at the first finding: the input that found it
# is left in $(FUZZ_DIR)/findings, the fuzzer's report in $(FUZZ_DIR)/TARGET.log.
fuzz: fuzz-deps
	$(FUZZ_CONFIGURE)
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzzers
	./$(FUZZ_DIR)/fuzz/fuzz_seeds $(FUZZ_DIR)/seeds
	tools/run-fuzzers.sh $(FUZZ_DIR) $(FUZZ_SECONDS) $(JOBS)

# Builds $(WINDOWS_DIR)/fitsfloat.exe and fitsfloat-batch.exe, Windows
# programs that need no DLL of their compiler's. -O2 without debugging
# information: the zip's programs are stripped of it anyway, GCC's code is
# the same with or without it, and its tests build a sixth faster.
windows: windows-deps
	cmake -S . -B $(WINDOWS_DIR) -G "$(GENERATOR)" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
	  -DFITSFLOAT_POSIX_BUILD=$(abspath $(POSIX_BUILD)) \
	  -DFITSFLOAT_WERROR=$(WERROR)
	cmake --build $(WINDOWS_DIR) -j $(JOBS) --target fitsfloat fitsfloat-batch

# $(WINDOWS_ZIP): the programs stripped of their debugging information (a
# tenth of their size), and the README, opened by what a Windows user does
# with the zip (doc/windows-readme.txt), and license as Windows text files: a
# .txt opens in Notepad on any Windows, where a .md has no program, and CR LF
# and README's UTF-8 mark keep an older Notepad from showing one long line or
# the wrong characters.
CFITSIO_TARBALL := third_party/cfitsio_4.2.0.orig.tar.gz
windows-package: windows
	rm -rf $(WINDOWS_DIR)/package $(WINDOWS_ZIP)
	mkdir -p $(WINDOWS_DIR)/package/$(WINDOWS_NAME)
	for program in fitsfloat fitsfloat-batch; do \
	  x86_64-w64-mingw32-strip -o $(WINDOWS_DIR)/package/$(WINDOWS_NAME)/$$program.exe \
	    $(WINDOWS_DIR)/$$program.exe || exit 1; \
	done
	{ printf '\357\273\277'; sed 's/fitsfloat-VERSION-win64/$(WINDOWS_NAME)/' doc/windows-readme.txt | \
	  cat - README.md | sed 's/$$/\r/'; } > $(WINDOWS_DIR)/package/$(WINDOWS_NAME)/README.txt
	sed 's/$$/\r/' LICENSE > $(WINDOWS_DIR)/package/$(WINDOWS_NAME)/LICENSE.txt
	# cfitsio, linked into both programs, asks for its notice in every copy.
	tar -xzOf $(CFITSIO_TARBALL) cfitsio-4.2.0/License.txt | sed 's/$$/\r/' \
	  > $(WINDOWS_DIR)/package/$(WINDOWS_NAME)/CFITSIO-LICENSE.txt
	cp examples/sample16.fit $(WINDOWS_DIR)/package/$(WINDOWS_NAME)/
	cd $(WINDOWS_DIR)/package && zip -q -r -X -9 $(abspath $(WINDOWS_ZIP)) $(WINDOWS_NAME)
	@echo "made $(WINDOWS_ZIP)"

# The Windows tests under wine: the unit tests built for Windows, the POSIX
# build's end-to-end tests and console dialogue tests run against the
# programs (`make test` builds those first), and the zip's programs on the
# sample image. The wine server is kept running meanwhile and stopped at the
# end, however the tests went.
windows-test: windows-package
	cmake --build $(WINDOWS_DIR) -j $(JOBS)
	$(WINDOWS_DIR)/wine-run --start
	status=0; \
	  (cd $(WINDOWS_DIR) && ctest --output-on-failure --no-tests=error -j $(JOBS)) || status=$$?; \
	  tests/package/check_windows_zip.sh $(WINDOWS_DIR) $(WINDOWS_ZIP) || status=1; \
	  $(WINDOWS_DIR)/wine-run --stop; exit $$status

# Fails without its packages, as every list does: a Windows build that is
# quietly left out would pass for a tested one.
windows-deps:
	@$(NEED_PACKAGES) $(BUILD_PACKAGES) $(WINDOWS_PACKAGES)

package-deps:
	@$(NEED_PACKAGES) $(BUILD_PACKAGES) $(PACKAGE_PACKAGES)

cluster-deps:
	@$(NEED_PACKAGES) $(BUILD_PACKAGES) $(CLUSTER_PACKAGES)

package-test-deps:
	@$(NEED_PACKAGES) $(BUILD_PACKAGES) $(PACKAGE_PACKAGES) $(PACKAGE_TEST_PACKAGES)

fuzz-deps:
	@$(NEED_PACKAGES) $(BUILD_PACKAGES) $(FUZZ_PACKAGES)

# Writes the shipped sample image again from its generator.
sample: build
	./$(BUILD_DIR)/fitsgen examples/sample16.fit

format:
	clang-format -i $$(git ls-files '*.cc' '*.h')

clean:
	rm -rf $(BUILD_DIR) $(TEST_DIR) $(BENCH_DIR) $(FUZZ_DIR) $(WINDOWS_DIR) \
	  $(RELEASE_DIR) $(DEB_DIR) $(REPRO_DIR)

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
# cpack's Debian package asks dpkg-shlibdeps for its dependencies.
PACKAGE_PACKAGES := dpkg-dev
TEST_PACKAGES := libgtest-dev fitsverify lintian man-db $(PACKAGE_PACKAGES)
# A Slurm cluster of one node, this machine, that the cluster test starts
# and stops itself (tests/cluster); their install starts no daemon.
CLUSTER_PACKAGES := slurmctld slurmd slurm-client munge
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

# Warnings are errors in the builds `make test` makes, not in a user's.
WERROR := OFF

# The build that is installed and packaged: Release, as a packager makes it.
# `make test` builds its tests too, so that no warning hides in them.
RELEASE_DIR := $(BUILD_DIR)-release
RELEASE_TESTS := OFF
PREFIX := /usr/local
VERSION := ${shell sed -n 's/^project(fitsfloat VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt}
PACKAGE := $(RELEASE_DIR)/fitsfloat_$(VERSION)_amd64.deb
# What a Windows user downloads: one folder of both programs with the README,
# the license and the sample image, zipped.
WINDOWS_NAME := fitsfloat-$(VERSION)-win64
WINDOWS_ZIP := $(WINDOWS_DIR)/$(WINDOWS_NAME).zip

# Every target that configures a build first makes sure of its packages:
# installed when run as root, or else named in one line before cmake starts.
NEED_PACKAGES := tools/need-packages.sh

.PHONY: all run build check sanitize test deps test-deps bench bench-deps sample format clean fuzz
.PHONY: build-deps fuzz-deps package-deps windows windows-deps windows-test windows-package release install package package-test
.PHONY: cluster-test cluster-deps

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

# Every test, in the native build, in the Windows build under wine, and in
# the sanitizers' build, which then fuzzes each target for a while; then the
# native build installed and packaged as a user gets it, and its
# fitsfloat-batch run as job arrays of a real Slurm cluster. Warnings are
# errors here.
test: test-deps
	@$(MAKE) --no-print-directory check
	@$(MAKE) --no-print-directory windows-test WERROR=ON
	@$(MAKE) --no-print-directory sanitize WERROR=ON
	@$(MAKE) --no-print-directory fuzz FUZZ_SECONDS=24 WERROR=ON
	@$(MAKE) --no-print-directory package-test RELEASE_DIR=$(TEST_DIR) RELEASE_TESTS=ON WERROR=ON
	@$(MAKE) --no-print-directory cluster-test

# The program alone, built as Release.
release: build-deps
	cmake -S . -B $(RELEASE_DIR) -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=Release -DFITSFLOAT_TESTS=$(RELEASE_TESTS) -DFITSFLOAT_WERROR=$(WERROR)
	cmake --build $(RELEASE_DIR) -j $(JOBS)

# Installs the program, its manual page and its documents under PREFIX
# (/usr/local unless given: make install PREFIX=$$HOME/.local).
install: release
	cmake --install $(RELEASE_DIR) --prefix $(PREFIX)

# The Debian package $(PACKAGE); `apt install ./$(PACKAGE)` installs it.
package: package-deps release
	cd $(RELEASE_DIR) && cpack -G DEB

# Checks the manual page, the installed layout and the package, whose
# program converts the sample image it ships; lintian must find no error.
package-test: package
	tests/package/check_package.sh $(RELEASE_DIR) $(PACKAGE)

# The test build's fitsfloat-batch as job arrays of a Slurm cluster of one
# node, started for the test from a directory of its own and stopped at its
# end, whatever happens (tests/cluster/slurm_test.sh tells the cases). As
# root: slurmd starts jobs as their users.
cluster-test: cluster-deps
	$(TEST_CONFIGURE)
	cmake --build $(TEST_DIR) -j $(JOBS) --target fitsfloat-batch fitsgen
	tests/cluster/slurm_test.sh $(TEST_DIR)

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
# programs that need no DLL of their compiler's.
windows: windows-deps
	cmake -S . -B $(WINDOWS_DIR) -G "$(GENERATOR)" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFITSFLOAT_POSIX_BUILD=$(CURDIR)/$(TEST_DIR) \
	  -DFITSFLOAT_WERROR=$(WERROR)
	cmake --build $(WINDOWS_DIR) -j $(JOBS) --target fitsfloat fitsfloat-batch

# $(WINDOWS_ZIP): the programs stripped of their debugging information (a
# tenth of their size), and the README and license as Windows text files: a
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
	{ printf '\357\273\277'; sed 's/$$/\r/' README.md; } > $(WINDOWS_DIR)/package/$(WINDOWS_NAME)/README.txt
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

fuzz-deps:
	@$(NEED_PACKAGES) $(BUILD_PACKAGES) $(FUZZ_PACKAGES)

# Writes the shipped sample image again from its generator.
sample: build
	./$(BUILD_DIR)/fitsgen examples/sample16.fit

format:
	clang-format -i $$(git ls-files '*.cc' '*.h')

clean:
	rm -rf $(BUILD_DIR) $(TEST_DIR) $(BENCH_DIR) $(FUZZ_DIR) $(WINDOWS_DIR) \
	  $(RELEASE_DIR)

# The two commands a newcomer needs: `make run` and `make test`. Each target
# names a CMake preset (CMakePresets.json: each kind of build, in a directory
# of its own) or a script in tools/ (its first lines tell what it does), after
# its packages (tools/need-packages.sh: installed as root, else named).

# Ninja when installed, asked after the packages are: a fresh machine gets it.
GENERATOR = $(if $(shell command -v ninja 2>/dev/null),Ninja,Unix Makefiles)
CONFIGURE = cmake -G "$(GENERATOR)" --preset
JOBS := $(shell nproc 2>/dev/null || echo 2)
# Warnings are errors in the builds `make test` makes, the package's too.
WERROR := OFF
PACKAGE_WERROR := OFF
# Seconds for each fuzz target (`make test`: 24), and what `make install` makes where.
FUZZ_SECONDS := 600
RELEASE_TESTS := OFF
PREFIX := /usr/local
# The native build whose end-to-end tests run under wine too (`make test`: the package's).
POSIX_BUILD = build-test
NEED_PACKAGES := tools/need-packages.sh

# Debian packages of each kind of build, each named once (the *-deps targets).
BUILD_PACKAGES := cmake g++ make ninja-build pkg-config libcfitsio-dev zlib1g-dev
# What `make check`'s tests use beside the build's: fitsverify judges outputs,
# strace counts the batch's calls to the file system.
CHECK_PACKAGES := libgtest-dev fitsverify strace
# The Debian packages: git, the judges (lintian, blhc), debian/control's build needs.
PACKAGE_PACKAGES := dpkg-dev debhelper git lintian blhc pkgconf $(CHECK_PACKAGES)
# The package's own tests (debian/tests): astropy reads outputs, fpack makes .fz.
PACKAGE_TEST_PACKAGES := autopkgtest python3 python3-astropy python3-numpy libcfitsio-bin \
  gzip man-db
# The gate's: the package's build and tests, and shellcheck for the scripts.
TEST_PACKAGES := $(PACKAGE_PACKAGES) $(PACKAGE_TEST_PACKAGES) shellcheck
# Slurm's two nodes on a MooseFS both mount, in network namespaces that the
# cluster tests make, start and stop (tests/cluster); installed, none starts.
CLUSTER_PACKAGES := slurmctld slurmd slurm-client munge moosefs-master moosefs-chunkserver \
  moosefs-client moosefs-cli iproute2
BENCH_PACKAGES := libbenchmark-dev libcfitsio-bin python3 time gzip python3-astropy \
  python3-numpy
FUZZ_PACKAGES := clang-14 libclang-rt-14-dev
# The Windows build: mingw-w64 and GoogleTest's sources; wine and tmux to test.
WINDOWS_PACKAGES := g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest wine64 tmux \
  zip unzip
REPRO_PACKAGES := faketime diffoscope-minimal

.PHONY: all run build check layers sanitize test release install package package-test reproducible
.PHONY: cluster-test cluster-run bench fuzz windows windows-package windows-test sample format clean
.PHONY: build-deps check-deps deps test-deps package-deps package-test-deps reproducible-deps \
  cluster-deps bench-deps fuzz-deps windows-deps

all: build

# Configures, builds and starts the program here; try examples/sample16.fit.
run: build
	./build/fitsfloat
build: build-deps
	$(CONFIGURE) build -DFITSFLOAT_WERROR=$(WERROR)
	cmake --build --preset build -j $(JOBS)

# The quick loop while editing: the layers, the native build and its tests.
check: check-deps layers
	$(CONFIGURE) check
	cmake --build --preset check -j $(JOBS)
	ctest --preset check -j $(JOBS)

layers:
	@tools/check-layers.sh

# The tests again, under clang's ASan and UBSan: the fuzz targets' build.
sanitize: fuzz-deps
	$(CONFIGURE) fuzz -DFITSFLOAT_WERROR=$(WERROR)
	cmake --build --preset fuzz -j $(JOBS)
	ctest --preset fuzz -j $(JOBS)

# Every test, warnings errors: packages, Windows, sanitizers, fuzz, cluster.
test: test-deps
	@tools/gate.sh "$(MAKE)" build-deb

# The program alone, as Release, installed under PREFIX (make install PREFIX=$$HOME/.local).
release: build-deps
	$(CONFIGURE) release -DFITSFLOAT_TESTS=$(RELEASE_TESTS) -DFITSFLOAT_WERROR=$(WERROR)
	cmake --build --preset release -j $(JOBS)
install: release
	cmake --install build-release --prefix $(PREFIX)

# The Debian packages in build-deb/, and their tests, which install the package here.
package: package-deps
	tools/package.sh build-deb $(JOBS) $(PACKAGE_WERROR)
package-test: package package-test-deps
	tools/package-test.sh build-deb

# The binary package built twice, compared byte for byte. Not in `make test`.
reproducible: package-deps reproducible-deps
	tools/reproducible.sh build-repro $(JOBS)

# The programs on a MooseFS of two nodes and as Slurm job arrays on them (as
# root): of the test build, or of CLUSTER_BUILD (tests/cluster/run_tests.sh).
cluster-test: cluster-deps
	$(CONFIGURE) check
	cmake --build --preset check -j $(JOBS) --target fitsfloat-batch fitsfloat fitsgen
	tests/cluster/run_tests.sh build-test
cluster-run: cluster-deps
	tests/cluster/run_tests.sh $(CLUSTER_BUILD)

# The benchmarks, options in BENCH_ARGS, BATCH_BENCH_ARGS and DIR_BENCH_ARGS.
bench: bench-deps
	$(CONFIGURE) bench
	cmake --build --preset bench -j $(JOBS)
	tools/run-benchmarks.sh build-bench

# Each fuzz target for FUZZ_SECONDS, side by side (tools/run-fuzzers.sh).
fuzz: fuzz-deps
	$(CONFIGURE) fuzz -DFITSFLOAT_WERROR=$(WERROR)
	cmake --build --preset fuzz -j $(JOBS) --target fuzzers
	tools/run-fuzzers.sh build-fuzz $(FUZZ_SECONDS) $(JOBS)

# The Windows programs, which need no DLL; the zip; their tests under wine.
windows: windows-deps
	$(CONFIGURE) windows -DFITSFLOAT_POSIX_BUILD=$(abspath $(POSIX_BUILD)) -DFITSFLOAT_WERROR=$(WERROR)
	cmake --build --preset windows -j $(JOBS) --target fitsfloat fitsfloat-batch
windows-package: windows
	tools/windows-package.sh build-windows
windows-test: windows-package
	cmake --build --preset windows -j $(JOBS)
	tools/windows-test.sh build-windows $(JOBS)

# `make test` makes sure of all its builds' packages before the first build.
build-deps: ; @$(NEED_PACKAGES) $(BUILD_PACKAGES)
check-deps: ; @$(NEED_PACKAGES) $(BUILD_PACKAGES) $(CHECK_PACKAGES)
deps: ; @$(NEED_PACKAGES) $(BUILD_PACKAGES) $(TEST_PACKAGES)
test-deps:
	@$(NEED_PACKAGES) $(BUILD_PACKAGES) $(TEST_PACKAGES) $(FUZZ_PACKAGES) $(WINDOWS_PACKAGES) \
	  $(CLUSTER_PACKAGES)
package-deps: ; @$(NEED_PACKAGES) $(BUILD_PACKAGES) $(PACKAGE_PACKAGES)
package-test-deps: ; @$(NEED_PACKAGES) $(BUILD_PACKAGES) $(PACKAGE_PACKAGES) $(PACKAGE_TEST_PACKAGES)
reproducible-deps: ; @$(NEED_PACKAGES) $(REPRO_PACKAGES)
cluster-deps: ; @$(NEED_PACKAGES) $(BUILD_PACKAGES) $(CLUSTER_PACKAGES)
bench-deps: ; @$(NEED_PACKAGES) $(BUILD_PACKAGES) $(BENCH_PACKAGES)
fuzz-deps: ; @$(NEED_PACKAGES) $(BUILD_PACKAGES) $(FUZZ_PACKAGES)
# Fails without them, as all do: a Windows build left out would pass as tested.
windows-deps: ; @$(NEED_PACKAGES) $(BUILD_PACKAGES) $(WINDOWS_PACKAGES)

sample: build  # examples/sample16.fit written again by its generator
	./build/fitsgen examples/sample16.fit

format:
	clang-format -i $$(git ls-files '*.cc' '*.h')

clean:
	rm -rf build build-test build-bench build-fuzz build-windows build-release build-deb build-repro

# The two commands a newcomer needs: `make run` and `make test`.
BUILD_DIR := build
SANITIZE_DIR := build-asan
GENERATOR := $(if $(shell command -v ninja 2>/dev/null),Ninja,Unix Makefiles)
JOBS := $(shell nproc 2>/dev/null || echo 2)

# Debian packages the build and the tests need.
BUILD_PACKAGES := cmake g++ make ninja-build
TEST_PACKAGES := $(BUILD_PACKAGES) libgtest-dev pkg-config libcfitsio-dev fitsverify
BENCH_PACKAGES := $(BUILD_PACKAGES) libbenchmark-dev pkg-config libcfitsio-dev python3 time

.PHONY: all run build test deps bench bench-deps sample format clean

all: build

# Configures, builds and starts the program here; try examples/sample16.fit.
run: build
	./$(BUILD_DIR)/fitsfloat

build:
	cmake -S . -B $(BUILD_DIR) -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Every test, in the normal build and in an AddressSanitizer and
# UndefinedBehaviorSanitizer build.
test: deps
	cmake -S . -B $(BUILD_DIR) -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFITSFLOAT_TESTS=ON
	cmake --build $(BUILD_DIR) -j $(JOBS)
	cd $(BUILD_DIR) && ctest --output-on-failure --no-tests=error -j $(JOBS)
	cmake -S . -B $(SANITIZE_DIR) -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFITSFLOAT_TESTS=ON -DFITSFLOAT_SANITIZE=ON
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	cd $(SANITIZE_DIR) && ctest --output-on-failure --no-tests=error -j $(JOBS)

# Installs the missing test dependencies from Debian's packages when run as
# root; otherwise only says what is missing.
deps:
	@missing=""; \
	for package in $(TEST_PACKAGES); do \
	  dpkg -s $$package >/dev/null 2>&1 || missing="$$missing $$package"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "installing:$$missing"; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	  else \
	    echo "missing Debian packages (install them as root):$$missing"; \
	  fi; \
	fi

# The whole-process benchmark: fitsfloat against cat, dd and a cfitsio
# converter on generated images (bench/whole_process.py). Options go in
# BENCH_ARGS, e.g. make bench BENCH_ARGS="--rounds 11 --big".
bench: bench-deps
	cmake -S . -B $(BUILD_DIR) -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFITSFLOAT_BENCH=ON
	cmake --build $(BUILD_DIR) -j $(JOBS)
	./$(BUILD_DIR)/kernels_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
	python3 bench/whole_process.py --build $(BUILD_DIR) $(BENCH_ARGS)


# Like deps, for the benchmark's packages.
bench-deps:
	@$(MAKE) --no-print-directory deps TEST_PACKAGES="$(BENCH_PACKAGES)"

# Writes the shipped sample image again from its generator.
sample: build
	./$(BUILD_DIR)/fitsgen examples/sample16.fit

format:
	clang-format -i $$(git ls-files '*.cc' '*.h')

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR)

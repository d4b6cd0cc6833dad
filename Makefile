# Set-up: `make demo` (install, build, run on the sample market) and `make test`.
PYTHON     ?= /usr/bin/python3
BUILD_DIR  ?= build
JOBS       ?= $(shell nproc)
MAKEFLAGS  += --no-print-directory
# The package and the client stand-in are imported from the work tree.
export PYTHONPATH := $(CURDIR)$(if $(PYTHONPATH),:$(PYTHONPATH))

.PHONY: all deps build test test-cpp test-py sanitize demo sample-market regenerate-sample-market format clean

all: build

deps:
	@scripts/install-deps.sh

$(BUILD_DIR)/CMakeCache.txt:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release

build: deps $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $(JOBS)

test-cpp: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

test-py: build
	$(PYTHON) -m pytest tests/python -q

test: test-cpp test-py

# The same sources built with AddressSanitizer and UndefinedBehaviorSanitizer
# into a folder of their own, the package tree included (the normal build's
# modules stay as they are); the C++ and Python tests then run on that build.
# The interpreter is not instrumented: the sanitizer runtime is preloaded, and
# leaks are looked for in the C++ tests only (the interpreter keeps its objects
# to the end). The normal build comes first: two tests run it in a subprocess.
# pytest runs under -P: `python -m` would put the working tree, with the normal
# build's modules, before the sanitized package.
SANITIZE_DIR ?= build-sanitize
SANITIZE_PACKAGE = $(abspath $(SANITIZE_DIR))/package
# libstdc++ comes with it: the runtime must find the real __cxa_throw at start.
SANITIZE_ENV = LD_PRELOAD=$$(g++ -print-file-name=libasan.so):$$(g++ -print-file-name=libstdc++.so) \
  ASAN_OPTIONS=detect_leaks=0 \
  UBSAN_OPTIONS=print_stacktrace=1 PYTHONPATH=$(SANITIZE_PACKAGE):$(CURDIR)

$(SANITIZE_DIR)/CMakeCache.txt:
	cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVANE_SANITIZE=ON \
	  -DNORVANE_PACKAGE_DIR=$(SANITIZE_PACKAGE)/norvane

sanitize: build $(SANITIZE_DIR)/CMakeCache.txt
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir $(SANITIZE_DIR) --output-on-failure -j $(JOBS)
	$(SANITIZE_ENV) $(PYTHON) scripts/sanitized-tree.py $(SANITIZE_PACKAGE)
	$(SANITIZE_ENV) $(PYTHON) -P -m pytest tests/python -q

# Generates the sample market when its file is missing.
sample-market: deps
	@$(PYTHON) -c "from lumeport._store import sample_market_path as p; import sys; sys.exit(0 if p().is_file() else 1)" \
	  || $(PYTHON) -m lumeport.sample.generate

regenerate-sample-market: deps
	$(PYTHON) -m lumeport.sample.generate

demo: build sample-market
	$(PYTHON) scripts/demo.py

format:
	clang-format -i $$(git ls-files 'src/*.cpp' 'src/*.hpp')

# Removes the build folder and every built library in the package (the modules
# and the bridge library beside them).
clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR)
	find norvane -name '*.so' -delete

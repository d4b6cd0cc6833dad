# Set-up: `make demo` (install, build, run on the sample market) and `make test`.
PYTHON     ?= /usr/bin/python3
BUILD_DIR  ?= build
JOBS       ?= $(shell nproc)
MAKEFLAGS  += --no-print-directory
# The package and the client stand-in are imported from the work tree.
export PYTHONPATH := $(CURDIR)$(if $(PYTHONPATH),:$(PYTHONPATH))

.PHONY: all deps build test test-cpp test-py demo sample-market regenerate-sample-market format clean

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
	rm -rf $(BUILD_DIR)
	find norvane -name '*.so' -delete

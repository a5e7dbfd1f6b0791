# Quick start: `make demo` runs the library's main job, `make test` runs the whole suite.
# Each does the whole set-up: missing Debian packages, configure, build.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps configure build test demo docs-pictures clean

deps:
	./scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

demo: build
	$(BUILD)/examples/kelvane_demo

# The README's pictures (docs/), drawn from the sample data by the command as it is now.
docs-pictures: build
	./scripts/docs-pictures.sh $(BUILD)/cli/kelvane $(BUILD)/examples/data docs

clean:
	rm -rf $(BUILD)

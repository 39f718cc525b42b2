# Set-up and test entry points. Each target installs what is missing first.
JOBS ?= $(shell nproc)
# The image's Python tools (moto_server, which the S3 integration tests start) sit in pyenv's
# shims, which only a login shell puts on PATH.
PYENV_SHIMS := $(wildcard $(HOME)/.pyenv/shims)
export PATH := $(if $(PYENV_SHIMS),$(PYENV_SHIMS):)$(PATH)

.PHONY: deps run test bench clean

deps:
	@bash scripts/install-deps.sh

# Builds optimised and starts the application on its built-in defaults (the local account and
# the local storage): its interface opens in the browser when there is one, else the launch
# file to open is printed; "Esci" ends it.
run: deps
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF
	cmake --build build/release -j $(JOBS) --target velmora
	build/release/src/velmora

# A test program that hangs prints the test and its threads' stacks after 240 s, and ctest ends
# it at 420 s and runs it once more, so one hang neither eats CI's time nor hides its cause.
# Line tables (-g1) are all the sanitizers' reports need; full debug information would take
# a third of the build's time, and -Og compiles a sixth faster than -O1. The benchmarks, an
# eighth of the build, are built by `make bench` only.
test: deps
	cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON \
	  -DVELMORA_BENCH=OFF -DCMAKE_CXX_FLAGS_DEBUG="-Og -g1" -DCMAKE_C_FLAGS_DEBUG="-Og -g1"
	@build_start=$$(date +%s); \
	cmake --build build/test -j $(JOBS) || exit $$?; \
	tests_start=$$(date +%s); status=0; \
	ctest --test-dir build/test --output-on-failure -j $(JOBS) --timeout 420 \
	  --repeat after-timeout:2 || status=$$?; \
	echo "make test: build $$((tests_start - build_start)) s, tests $$(($$(date +%s) - tests_start)) s (JOBS=$(JOBS))"; \
	exit $$status

bench: deps
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF
	cmake --build build/release -j $(JOBS) --target velmora-bench velmora
	@for b in build/release/bench/bench-*; do echo "== $$b"; $$b; done
	@echo "== bench/page_start.mjs"
	VELMORA_BINARY=build/release/src/velmora node bench/page_start.mjs

clean:
	rm -rf build

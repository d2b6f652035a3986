# The two commands of this project. Everything else (configure, both builds)
# happens underneath them. make install puts the result under a prefix.
BUILD      ?= build
HOST_DIR   := $(BUILD)/host
EFI_DIR    := $(BUILD)/efi
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=
PREFIX     ?= /usr/local
DESTDIR    ?=

.PHONY: demo test test-sanitize build install fuzz fuzz-run deps clean

demo: build
	@scripts/demo $(HOST_DIR)

test: build
	cd $(HOST_DIR) && ctest --output-on-failure -j $(JOBS)

build: deps
	cmake -S . -B $(EFI_DIR) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/efi-toolchain.cmake -DCMAKE_BUILD_TYPE=Release
	cmake --build $(EFI_DIR) -j $(JOBS)
	cmake -S . -B $(HOST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFW_EFI_DIR=$(abspath $(EFI_DIR)) $(CMAKE_ARGS)
	cmake --build $(HOST_DIR) -j $(JOBS)

# fwsim in $(PREFIX)/bin (a link to $(PREFIX)/lib/fwsim/bin/fwsim, beside the
# drivers/ of both builds it looks for), its man pages in share/man/man1 and
# its bash completion in share/bash-completion/completions. DESTDIR stages
# the tree elsewhere (packaging).
install: build
	DESTDIR=$(DESTDIR) cmake --install $(HOST_DIR) --prefix $(PREFIX)

# The same suite with AddressSanitizer and UBSan on the host side.
test-sanitize: deps
	cmake -S . -B $(EFI_DIR) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/efi-toolchain.cmake -DCMAKE_BUILD_TYPE=Release
	cmake --build $(EFI_DIR) -j $(JOBS)
	cmake -S . -B $(BUILD)/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DFW_SANITIZE=ON -DFW_EFI_DIR=$(abspath $(EFI_DIR))
	cmake --build $(BUILD)/sanitize -j $(JOBS)
	cd $(BUILD)/sanitize && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j $(JOBS)

# The libFuzzer harnesses of fuzz/, built with clang and the sanitizers in
# $(BUILD)/fuzz; fuzz checks them over their corpora, fuzz-run fuzzes each
# for FUZZ_SECONDS (see fuzz/run).
FUZZ_DIR     := $(BUILD)/fuzz
FUZZ_SECONDS ?= 120

fuzz: deps
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFW_FUZZ=ON
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzzers
	cd $(FUZZ_DIR) && ctest --output-on-failure -j $(JOBS) -R '^fuzz_corpus_'

fuzz-run: fuzz
	fuzz/run $(FUZZ_DIR) $(FUZZ_SECONDS)

# Installs what a fresh machine lacks; quiet when everything is present.
deps:
	@scripts/install-deps --if-missing

clean:
	rm -rf $(BUILD)

# The whole set-up on a fresh Debian 12 machine: `make run`, and `make test`.
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
# Most tests wait on other processes, timers and real-time pictures rather than compute: six at a
# time in each suite, the two suites at once, keep two cores busy, and the tests that count frames
# still see their full rates there.
TEST_JOBS ?= 6
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

PREFIX ?= /usr/local

.PHONY: deps build build-asan run test test-asan soak bench clean install uninstall package

deps:
	@./scripts/install-deps

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

$(ASAN_BUILD)/build.ninja:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAMBERLO_CAMERA_ONLY=ON -DTAMBERLO_SANITIZE=ON

# The camera service and the extension face other processes: their tests also run under ASan and UBSan.
build-asan: deps $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)

run: build
	@./scripts/run

# The benchmarks are compiled too (not run): a change that breaks one shows here, not at the next
# `make bench`.
test: build build-asan
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	@./scripts/test $(BUILD) $(ASAN_BUILD) $(TEST_JOBS)

# The long forms of tests that `make test` runs short (the camera service's connection churn).
soak: build build-asan
	cd $(BUILD) && ctest --output-on-failure -C soak -L soak --timeout 300
	cd $(ASAN_BUILD) && ctest --output-on-failure -C soak -L soak --timeout 300

bench: build
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	@./scripts/bench

# `make install PREFIX=$$HOME/.local` needs no root. The list of installed files is kept in
# $(BUILD)/install_manifest.txt for `make uninstall`.
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# tamberlo_<version>_<arch>.deb in $(BUILD)/.
package: build
	cd $(BUILD) && cpack -G DEB

uninstall:
	@test -f $(BUILD)/install_manifest.txt || { echo "nothing installed from $(BUILD)"; exit 1; }
	xargs -d '\n' rm -f < $(BUILD)/install_manifest.txt

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
